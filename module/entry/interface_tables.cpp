// The installed interfaces are these constant tables themselves, placed in
// read-only memory with the descriptor list that names them. Where one
// function fills two slots, both slots hold the same address.
#include "../access/access.h"
#include "../database/database.h"
#include "../enumeration/enumeration.h"
#include "../guids.h"
#include "entry.h"

constinit const PEI_PCD_EXTENDED_PPI ExtendedPpiTable = {
    SetSku,        // 0
    GetLocal8,     // 1
    GetLocal16,    // 2
    GetLocal32,    // 3
    GetLocal64,    // 4
    GetLocalPtr,   // 5
    GetLocal8,     // 6  GetLocalBool
    GetLocalSize,  // 7
    Get8,          // 8
    Get16,         // 9
    Get32,         // 10
    Get64,         // 11
    GetPtr,        // 12
    Get8,          // 13 GetBool
    GetSize,       // 14
    SetLocal8,     // 15
    SetLocal16,    // 16
    SetLocal32,    // 17
    SetLocal64,    // 18
    SetLocalPtr,   // 19
    SetLocal8,     // 20 SetLocalBool
    Set8,          // 21
    Set16,         // 22
    Set32,         // 23
    Set64,         // 24
    SetPtr,        // 25
    Set8,          // 26 SetBool
    CallbackOnSet, // 27
    CallbackOnSet, // 28 CancelCallback
    GetNextToken,  // 29
    GetNextTokenSpace, // 30
};

constinit const EFI_PEI_PCD_PPI StandardPpiTable = {
    SetSku,        // 0
    Get8,          // 1
    Get16,         // 2
    Get32,         // 3
    Get64,         // 4
    GetPtr,        // 5
    Get8,          // 6  GetBool
    GetSize,       // 7
    Set8,          // 8
    Set16,         // 9
    Set32,         // 10
    Set64,         // 11
    SetPtr,        // 12
    Set8,          // 13 SetBool
    CallbackOnSet, // 14
    CallbackOnSet, // 15 CancelCallback
    GetNextToken,  // 16
    GetNextTokenSpace, // 17
};

// The private interface first; only the last entry ends the list.
constinit const EFI_PEI_PPI_DESCRIPTOR PPI_DESCRIPTOR_LIST[2] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&PEI_PCD_EXTENDED_PPI_GUID),
     const_cast<PEI_PCD_EXTENDED_PPI *>(&ExtendedPpiTable)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     const_cast<EFI_GUID *>(&EFI_PEI_PCD_PPI_GUID), const_cast<EFI_PEI_PCD_PPI *>(&StandardPpiTable)},
};
