// Every PEI service call goes through here: each one finds the services
// pointer again and passes it first, as the PI standard's services expect.
#include "platform.h"

// The foundation reads entries up to the one flagged as the list's end and keeps pointers to them,
// so the list must outlive this call.
EFI_STATUS PeiInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  return (*Services)->InstallPpi(Services, PpiList);
}

EFI_STATUS PeiLocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  return (*Services)->LocatePpi(Services, Guid, Instance, Descriptor, Ppi);
}

EFI_STATUS PeiGetHobList(VOID **HobList) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  return (*Services)->GetHobList(Services, HobList);
}

// Length counts the whole HOB, head included: 16 bytes of GUID data need 24 + 16 = 40.
EFI_STATUS PeiCreateHob(UINT16 Type, UINT16 Length, VOID **Hob) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  return (*Services)->CreateHob(Services, Type, Length, Hob);
}

// The module's start tests the returned pointer instead of this status, which is why it presets
// that pointer to NULL.
EFI_STATUS PeiFfsFindSectionData(EFI_SECTION_TYPE Type, EFI_PEI_FILE_HANDLE File, VOID **SectionData) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  return (*Services)->FfsFindSectionData(Services, Type, File, SectionData);
}

// PEI has no service that frees pool memory.
EFI_STATUS PeiAllocatePool(UINTN Size, VOID **Buffer) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  return (*Services)->AllocatePool(Services, Size, Buffer);
}
