/*
 * The read-only variable interface of the PI standard's pre-memory phase.
 */
#ifndef CFGDB_PI_VARIABLE_H
#define CFGDB_PI_VARIABLE_H

#include "pi_base.h"

/* Gives the GUID under which the variable interface is located and the two-function table found
   there, through which a caller reads one variable by name and vendor GUID or steps through the
   names. */
#define EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID_INIT \
  { 0x2AB86EF5, 0xECB5, 0x4134, { 0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4 } }

typedef struct _EFI_PEI_READ_ONLY_VARIABLE2_PPI EFI_PEI_READ_ONLY_VARIABLE2_PPI;

/* DataSize goes in as the buffer's capacity and comes back as the variable's size, so a call with
   size 0 answers EFI_BUFFER_TOO_SMALL and tells how much to allocate. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE2)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                  CONST CHAR16 *VariableName, CONST EFI_GUID *VariableGuid,
                                                  UINT32 *Attributes, UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_NEXT_VARIABLE_NAME2)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                            UINTN *VariableNameSize, CHAR16 *VariableName,
                                                            EFI_GUID *VariableGuid);

struct _EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};

#endif /* CFGDB_PI_VARIABLE_H */
