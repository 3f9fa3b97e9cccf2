// The entries of the EFI_PEI_SERVICES table and of the variable interface.
// Each reaches the current foundation, and counts a services pointer that
// is not that foundation's, so tests can prove the module passes the one
// it was given. With no current foundation every service answers
// EFI_NOT_READY and stores nothing, so a stray call cannot crash.
#include "foundation.h"

namespace cfgdb::sim {

namespace {

using Services = const EFI_PEI_SERVICES **;

Foundation *Reached(Services PeiServices) {
  Foundation *Current = Foundation::Current();
  if (Current != nullptr) {
    Current->NoteServicesPointer(PeiServices);
  }
  return Current;
}

EFI_STATUS EFIAPI InstallPpiEntry(Services PeiServices, const EFI_PEI_PPI_DESCRIPTOR *List) {
  Foundation *At = Reached(PeiServices);
  return At == nullptr ? EFI_NOT_READY : At->InstallPpi(List);
}

EFI_STATUS EFIAPI LocatePpiEntry(Services PeiServices, const EFI_GUID *Guid, UINTN Instance,
                                 EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  Foundation *At = Reached(PeiServices);
  return At == nullptr ? EFI_NOT_READY : At->LocatePpi(Guid, Instance, Descriptor, Ppi);
}

EFI_STATUS EFIAPI GetHobListEntry(Services PeiServices, VOID **List) {
  Foundation *At = Reached(PeiServices);
  return At == nullptr ? EFI_NOT_READY : At->GetHobList(List);
}

EFI_STATUS EFIAPI CreateHobEntry(Services PeiServices, UINT16 Type, UINT16 Length, VOID **Hob) {
  Foundation *At = Reached(PeiServices);
  return At == nullptr ? EFI_NOT_READY : At->CreateHob(Type, Length, Hob);
}

EFI_STATUS EFIAPI FfsFindSectionDataEntry(Services PeiServices, EFI_SECTION_TYPE Type, EFI_PEI_FILE_HANDLE File,
                                          VOID **Data) {
  Foundation *At = Reached(PeiServices);
  return At == nullptr ? EFI_NOT_READY : At->FfsFindSectionData(Type, File, Data);
}

EFI_STATUS EFIAPI AllocatePoolEntry(Services PeiServices, UINTN Size, VOID **Buffer) {
  Foundation *At = Reached(PeiServices);
  return At == nullptr ? EFI_NOT_READY : At->AllocatePool(Size, Buffer);
}

EFI_STATUS EFIAPI GetVariableEntry(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, const CHAR16 *Name,
                                   const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  Foundation *At = Foundation::Current();
  if (At == nullptr) {
    return EFI_NOT_READY;
  }
  At->NoteVariableThis(This);
  return At->GetVariable(Name, Guid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI NextVariableNameEntry(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, UINTN *, CHAR16 *, EFI_GUID *) {
  return EFI_UNSUPPORTED;  // the module never enumerates variables
}

EFI_TABLE_HEADER ServicesHeader() {
  // PI revision 1.70 in the upper and lower halves of the word.
  return EFI_TABLE_HEADER{PEI_SERVICES_SIGNATURE, (1u << 16) | 70u, sizeof(EFI_PEI_SERVICES), 0, 0};
}

// The table answered while no foundation is current.
const EFI_PEI_SERVICES kNoFoundationTable = MakeServicesTable();
const EFI_PEI_SERVICES *const kNoFoundationPointer = &kNoFoundationTable;

}  // namespace

EFI_PEI_SERVICES MakeServicesTable() {
  EFI_PEI_SERVICES Table{};
  Table.Hdr = ServicesHeader();
  Table.InstallPpi = InstallPpiEntry;
  Table.LocatePpi = LocatePpiEntry;
  Table.GetHobList = GetHobListEntry;
  Table.CreateHob = CreateHobEntry;
  Table.FfsFindSectionData = FfsFindSectionDataEntry;
  Table.AllocatePool = AllocatePoolEntry;
  return Table;
}

EFI_PEI_READ_ONLY_VARIABLE2_PPI MakeVariablePpi() {
  return EFI_PEI_READ_ONLY_VARIABLE2_PPI{GetVariableEntry, NextVariableNameEntry};
}

}  // namespace cfgdb::sim

extern "C" const EFI_PEI_SERVICES **CfgdbHostServicesPointer(void) {
  cfgdb::sim::Foundation *Current = cfgdb::sim::Foundation::Current();
  if (Current == nullptr) {
    return const_cast<const EFI_PEI_SERVICES **>(&cfgdb::sim::kNoFoundationPointer);
  }
  return Current->ServicesPointer();
}
