// Thin wrappers for the six PEI services the module calls: each one finds
// the services pointer again and passes it first, as the PI standard's
// services expect. Every PEI service call goes through here.
//
// Every wrapper is inline, so that the service is called from the caller's
// own frame: no wrapper frame lies on the stack beneath the service. The
// HOB-list lookup reads the services pointer inline as well; the services
// called only at start or for a variable read call out for it.
#pragma once

#include "platform.h"
#include "services_pointer.h"

__attribute__((always_inline)) inline EFI_STATUS PeiInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  const EFI_PEI_SERVICES **Services = GetServicesPointerOutOfLine();
  return (*Services)->InstallPpi(Services, PpiList);
}

__attribute__((always_inline)) inline EFI_STATUS PeiLocatePpi(const EFI_GUID *Guid, UINTN Instance,
                                                             EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  const EFI_PEI_SERVICES **Services = GetServicesPointerOutOfLine();
  return (*Services)->LocatePpi(Services, Guid, Instance, Descriptor, Ppi);
}

__attribute__((always_inline)) inline EFI_STATUS PeiGetHobList(VOID **HobList) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  return (*Services)->GetHobList(Services, HobList);
}

__attribute__((always_inline)) inline EFI_STATUS PeiCreateHob(UINT16 Type, UINT16 Length, VOID **Hob) {
  const EFI_PEI_SERVICES **Services = GetServicesPointerOutOfLine();
  return (*Services)->CreateHob(Services, Type, Length, Hob);
}

__attribute__((always_inline)) inline EFI_STATUS PeiFfsFindSectionData(EFI_SECTION_TYPE Type, EFI_PEI_FILE_HANDLE File,
                                                                      VOID **SectionData) {
  const EFI_PEI_SERVICES **Services = GetServicesPointerOutOfLine();
  return (*Services)->FfsFindSectionData(Services, Type, File, SectionData);
}

__attribute__((always_inline)) inline EFI_STATUS PeiAllocatePool(UINTN Size, VOID **Buffer) {
  const EFI_PEI_SERVICES **Services = GetServicesPointerOutOfLine();
  return (*Services)->AllocatePool(Services, Size, Buffer);
}
