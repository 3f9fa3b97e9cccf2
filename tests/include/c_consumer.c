/*
 * A consumer module written in C: it must be able to include every public
 * header and call the interfaces through their tables. Building this file
 * is the test; the function is never called.
 */
#include <cfgdb/cfgdb.h>

static CONST EFI_GUID ExtendedGuid = PEI_PCD_EXTENDED_PPI_GUID_INIT;
static CONST EFI_GUID StandardGuid = EFI_PEI_PCD_PPI_GUID_INIT;

EFI_STATUS EFIAPI ReadBoardConfig(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Space, UINT32 *Out) {
  VOID *Interface = NULL;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &StandardGuid, 0, NULL, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CONST EFI_PEI_PCD_PPI *Standard = (CONST EFI_PEI_PCD_PPI *)Interface;
  *Out = Standard->Get32(Space, 5);
  UINTN Size = 4;
  UINT8 Bytes[4] = {1, 2, 3, 4};
  Status = Standard->SetPtr(Space, 6, &Size, Bytes);

  Status = (*PeiServices)->LocatePpi(PeiServices, &ExtendedGuid, 0, NULL, &Interface);
  if (!EFI_ERROR(Status)) {
    CONST PEI_PCD_EXTENDED_PPI *Extended = (CONST PEI_PCD_EXTENDED_PPI *)Interface;
    Extended->SetSku(3);
    *Out += (UINT32)Extended->GetLocalSize(1);
  }
  return Status;
}
