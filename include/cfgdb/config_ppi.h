/*
 * The two interfaces the module installs: the standard configuration
 * interface of the PI standard (18 members) and the private superset
 * (31 members) that adds access by local token number. Both are constant
 * tables of function pointers in slot order; a consumer that locates
 * either GUID receives the table's address.
 */
#ifndef CFGDB_CONFIG_PPI_H
#define CFGDB_CONFIG_PPI_H

#include "pi_base.h"

#define PEI_PCD_EXTENDED_PPI_GUID_INIT \
  { 0x06E81C58, 0x4AD7, 0x44BC, { 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80 } }
#define EFI_PEI_PCD_PPI_GUID_INIT \
  { 0x01F34D25, 0x4DE2, 0x23AD, { 0x3F, 0xF3, 0x36, 0x35, 0x3F, 0xF3, 0x23, 0xF1 } }

/*
 * A set callback: called before a write stores its value. Guid is NULL
 * when the write named the token by its local number, and Token is then the
 * local token number; otherwise Token is the external token number.
 * Data is the writer's new value, Size its length in bytes.
 */
typedef VOID(EFIAPI *SET_CALLBACK)(CONST EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size);

typedef VOID(EFIAPI *CONFIG_SET_SKU)(UINTN SkuId);

typedef UINT8(EFIAPI *CONFIG_GET_LOCAL8)(UINTN Token);
typedef UINT16(EFIAPI *CONFIG_GET_LOCAL16)(UINTN Token);
typedef UINT32(EFIAPI *CONFIG_GET_LOCAL32)(UINTN Token);
typedef UINT64(EFIAPI *CONFIG_GET_LOCAL64)(UINTN Token);
typedef VOID *(EFIAPI *CONFIG_GET_LOCAL_PTR)(UINTN Token);
typedef BOOLEAN(EFIAPI *CONFIG_GET_LOCAL_BOOL)(UINTN Token);
typedef UINTN(EFIAPI *CONFIG_GET_LOCAL_SIZE)(UINTN Token);

typedef UINT8(EFIAPI *CONFIG_GET8)(CONST EFI_GUID *Guid, UINTN Token);
typedef UINT16(EFIAPI *CONFIG_GET16)(CONST EFI_GUID *Guid, UINTN Token);
typedef UINT32(EFIAPI *CONFIG_GET32)(CONST EFI_GUID *Guid, UINTN Token);
typedef UINT64(EFIAPI *CONFIG_GET64)(CONST EFI_GUID *Guid, UINTN Token);
typedef VOID *(EFIAPI *CONFIG_GET_PTR)(CONST EFI_GUID *Guid, UINTN Token);
typedef BOOLEAN(EFIAPI *CONFIG_GET_BOOL)(CONST EFI_GUID *Guid, UINTN Token);
typedef UINTN(EFIAPI *CONFIG_GET_SIZE)(CONST EFI_GUID *Guid, UINTN Token);

typedef EFI_STATUS(EFIAPI *CONFIG_SET_LOCAL8)(UINTN Token, UINT8 Value);
typedef EFI_STATUS(EFIAPI *CONFIG_SET_LOCAL16)(UINTN Token, UINT16 Value);
typedef EFI_STATUS(EFIAPI *CONFIG_SET_LOCAL32)(UINTN Token, UINT32 Value);
typedef EFI_STATUS(EFIAPI *CONFIG_SET_LOCAL64)(UINTN Token, UINT64 Value);
typedef EFI_STATUS(EFIAPI *CONFIG_SET_LOCAL_PTR)(UINTN Token, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *CONFIG_SET_LOCAL_BOOL)(UINTN Token, BOOLEAN Value);

typedef EFI_STATUS(EFIAPI *CONFIG_SET8)(CONST EFI_GUID *Guid, UINTN Token, UINT8 Value);
typedef EFI_STATUS(EFIAPI *CONFIG_SET16)(CONST EFI_GUID *Guid, UINTN Token, UINT16 Value);
typedef EFI_STATUS(EFIAPI *CONFIG_SET32)(CONST EFI_GUID *Guid, UINTN Token, UINT32 Value);
typedef EFI_STATUS(EFIAPI *CONFIG_SET64)(CONST EFI_GUID *Guid, UINTN Token, UINT64 Value);
typedef EFI_STATUS(EFIAPI *CONFIG_SET_PTR)(CONST EFI_GUID *Guid, UINTN Token, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *CONFIG_SET_BOOL)(CONST EFI_GUID *Guid, UINTN Token, BOOLEAN Value);

typedef EFI_STATUS(EFIAPI *CONFIG_CALLBACK_ON_SET)(CONST EFI_GUID *Guid, UINTN Token, SET_CALLBACK Function);
typedef EFI_STATUS(EFIAPI *CONFIG_CANCEL_CALLBACK)(CONST EFI_GUID *Guid, UINTN Token, SET_CALLBACK Function);
typedef EFI_STATUS(EFIAPI *CONFIG_GET_NEXT_TOKEN)(CONST EFI_GUID *Guid, UINTN *Token);
typedef EFI_STATUS(EFIAPI *CONFIG_GET_NEXT_TOKEN_SPACE)(CONST EFI_GUID **Guid);

/* The private interface, 31 slots. */
typedef struct {
  CONFIG_SET_SKU SetSku;                      /* 0 */
  CONFIG_GET_LOCAL8 GetLocal8;                /* 1 */
  CONFIG_GET_LOCAL16 GetLocal16;              /* 2 */
  CONFIG_GET_LOCAL32 GetLocal32;              /* 3 */
  CONFIG_GET_LOCAL64 GetLocal64;              /* 4 */
  CONFIG_GET_LOCAL_PTR GetLocalPtr;           /* 5 */
  CONFIG_GET_LOCAL_BOOL GetLocalBool;         /* 6: same function as slot 1 */
  CONFIG_GET_LOCAL_SIZE GetLocalSize;         /* 7 */
  CONFIG_GET8 Get8;                           /* 8 */
  CONFIG_GET16 Get16;                         /* 9 */
  CONFIG_GET32 Get32;                         /* 10 */
  CONFIG_GET64 Get64;                         /* 11 */
  CONFIG_GET_PTR GetPtr;                      /* 12 */
  CONFIG_GET_BOOL GetBool;                    /* 13: same function as slot 8 */
  CONFIG_GET_SIZE GetSize;                    /* 14 */
  CONFIG_SET_LOCAL8 SetLocal8;                /* 15 */
  CONFIG_SET_LOCAL16 SetLocal16;              /* 16 */
  CONFIG_SET_LOCAL32 SetLocal32;              /* 17 */
  CONFIG_SET_LOCAL64 SetLocal64;              /* 18 */
  CONFIG_SET_LOCAL_PTR SetLocalPtr;           /* 19 */
  CONFIG_SET_LOCAL_BOOL SetLocalBool;         /* 20: same function as slot 15 */
  CONFIG_SET8 Set8;                           /* 21 */
  CONFIG_SET16 Set16;                         /* 22 */
  CONFIG_SET32 Set32;                         /* 23 */
  CONFIG_SET64 Set64;                         /* 24 */
  CONFIG_SET_PTR SetPtr;                      /* 25 */
  CONFIG_SET_BOOL SetBool;                    /* 26: same function as slot 21 */
  CONFIG_CALLBACK_ON_SET CallbackOnSet;       /* 27 */
  CONFIG_CANCEL_CALLBACK CancelCallback;      /* 28: same function as slot 27 */
  CONFIG_GET_NEXT_TOKEN GetNextToken;         /* 29 */
  CONFIG_GET_NEXT_TOKEN_SPACE GetNextTokenSpace; /* 30 */
} PEI_PCD_EXTENDED_PPI;

/* The standard interface, 18 slots in the PI standard's order. */
typedef struct {
  CONFIG_SET_SKU SetSku;                      /* 0 */
  CONFIG_GET8 Get8;                           /* 1 */
  CONFIG_GET16 Get16;                         /* 2 */
  CONFIG_GET32 Get32;                         /* 3 */
  CONFIG_GET64 Get64;                         /* 4 */
  CONFIG_GET_PTR GetPtr;                      /* 5 */
  CONFIG_GET_BOOL GetBool;                    /* 6 */
  CONFIG_GET_SIZE GetSize;                    /* 7 */
  CONFIG_SET8 Set8;                           /* 8 */
  CONFIG_SET16 Set16;                         /* 9 */
  CONFIG_SET32 Set32;                         /* 10 */
  CONFIG_SET64 Set64;                         /* 11 */
  CONFIG_SET_PTR SetPtr;                      /* 12 */
  CONFIG_SET_BOOL SetBool;                    /* 13 */
  CONFIG_CALLBACK_ON_SET CallbackOnSet;       /* 14 */
  CONFIG_CANCEL_CALLBACK CancelCallback;      /* 15 */
  CONFIG_GET_NEXT_TOKEN GetNextToken;         /* 16 */
  CONFIG_GET_NEXT_TOKEN_SPACE GetNextTokenSpace; /* 17 */
} EFI_PEI_PCD_PPI;

CFGDB_STATIC_ASSERT(sizeof(PEI_PCD_EXTENDED_PPI) == 31 * sizeof(VOID *), "private interface has 31 slots");
CFGDB_STATIC_ASSERT(sizeof(EFI_PEI_PCD_PPI) == 18 * sizeof(VOID *), "standard interface has 18 slots");
CFGDB_STATIC_ASSERT(offsetof(PEI_PCD_EXTENDED_PPI, Get8) == 8 * sizeof(VOID *), "Get8 is private slot 8");
CFGDB_STATIC_ASSERT(offsetof(PEI_PCD_EXTENDED_PPI, SetLocal8) == 15 * sizeof(VOID *), "SetLocal8 is slot 15");
CFGDB_STATIC_ASSERT(offsetof(PEI_PCD_EXTENDED_PPI, Set8) == 21 * sizeof(VOID *), "Set8 is private slot 21");
CFGDB_STATIC_ASSERT(offsetof(PEI_PCD_EXTENDED_PPI, GetNextTokenSpace) == 30 * sizeof(VOID *), "last slot 30");
CFGDB_STATIC_ASSERT(offsetof(EFI_PEI_PCD_PPI, Set8) == 8 * sizeof(VOID *), "Set8 is standard slot 8");
CFGDB_STATIC_ASSERT(offsetof(EFI_PEI_PCD_PPI, GetNextTokenSpace) == 17 * sizeof(VOID *), "last slot 17");

#endif /* CFGDB_CONFIG_PPI_H */
