/*
 * Runs the PEIMs found in a firmware volume and hands back the status of one of them, the
 * module's. DispatchVolume gathers the files into a heap-held Dispatch, pairs each with a
 * candidate of the same index, and lets DispatchInRounds call back into IsInstalled and Start.
 * Both callbacks use the services pointer, so InitFoundation must have succeeded first. Setup
 * problems end the run through Fail.
 */
#include "dispatcher.h"

#include <cfgdb/config_database.h>
#include <cfgdb/pi_peim.h>
#include <cfgdb_format/guid_text.h>

#include "boot/report_ppi.h"
#include "console.h"
#include "cpu.h"
#include "dispatch.h"
#include "foundation.h"
#include "module/platform/platform.h"
#include "stack_watch.h"
#include "volume.h"

namespace cfgdb::boot {
namespace {

constexpr UINT32 kMaxPeims = 32;

struct Dispatch {
  Peim Peims[kMaxPeims];
  DispatchCandidate Candidates[kMaxPeims];
  BOOLEAN WatchStack;
  UINT32 Module;  // index of the module's own file
  EFI_STATUS ModuleStatus;
};

// Asks for instance 0 through the services table, as a PEIM would, so the answer reflects what is
// installed at the moment of the call.
BOOLEAN IsInstalled(VOID *, const EFI_GUID *Guid) {
  VOID *Ppi = nullptr;
  return (*ServicesPointer())->LocatePpi(ServicesPointer(), Guid, 0, nullptr, &Ppi) == EFI_SUCCESS;
}

void Start(VOID *Context, UINT32 Index) {
  Dispatch &State = *static_cast<Dispatch *>(Context);
  const Peim &Found = State.Peims[Index];
  // The stack watch measures the module alone.
  const BOOLEAN Watched = State.WatchStack && Index == State.Module;
  const EFI_PEIM_ENTRY_POINT2 Entry = Watched ? WatchedEntry(Found.Entry) : Found.Entry;
  const EFI_STATUS Status = Entry(Found.File, ServicesPointer());
  // The statuses of other PEIMs are dropped; one that returns an error still counts as dispatched
  // and does not stop the rounds.
  if (Index == State.Module) {
    State.ModuleStatus = Status;
  }
}

void EFIAPI WriteReport(const CHAR8 *Text, UINTN Length) { Write(Port::Errors, Text, Length); }

void InstallReport() {
  // The database keeps the descriptor's address, not a copy, so all three parts come from the
  // heap, which takes nothing back; stack objects would dangle once this returns.
  auto *Report = static_cast<CFGDB_REPORT_PPI *>(TakeBytes(sizeof(CFGDB_REPORT_PPI), 4));
  auto *Guid = static_cast<EFI_GUID *>(TakeBytes(sizeof(EFI_GUID), 4));
  auto *Descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR *>(TakeBytes(sizeof(EFI_PEI_PPI_DESCRIPTOR), 4));
  if (Report == nullptr || Guid == nullptr || Descriptor == nullptr) {
    Fail("the stub's RAM cannot hold the report interface");
  }
  Report->Write = WriteReport;
  *Guid = CFGDB_REPORT_PPI_GUID_INIT;
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = Guid;
  Descriptor->Ppi = Report;
  if ((*ServicesPointer())->InstallPpi(ServicesPointer(), Descriptor) != EFI_SUCCESS) {
    Fail("the report interface cannot be installed");
  }
}

void ReportNeverDispatched(const Peim &Found, BOOLEAN Malformed) {
  CHAR8 Name[37];
  FormatGuidText(Found.File, Name);
  WriteText(Port::Errors, "cfgdb run --ia32: the PEIM ");
  Write(Port::Errors, Name, 36);
  WriteText(Port::Errors, Malformed ? " was never dispatched: its dependency expression is malformed\n"
                                    : " was never dispatched: its dependency expression never held\n");
}

}  // namespace

EFI_STATUS DispatchVolume(UINT32 Base, BOOLEAN WatchStack) {
  auto *State = static_cast<Dispatch *>(TakeBytes(sizeof(Dispatch), 8));
  if (State == nullptr) {
    Fail("the stub's RAM cannot hold the dispatcher's list");
  }
  ZeroBytes(State, sizeof(Dispatch));
  State->WatchStack = WatchStack;
  const UINT32 Count = FindPeims(Base, State->Peims, kMaxPeims);
  const EFI_GUID ModuleFile = CFGDB_MODULE_FILE_GUID_INIT;
  // kMaxPeims is one past the last valid index and stands for not found. Testing for it in the
  // loop also makes the first file with the module's GUID win over a later one.
  State->Module = kMaxPeims;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    State->Candidates[Index].Depex = State->Peims[Index].Depex;
    State->Candidates[Index].DepexLength = State->Peims[Index].DepexLength;
    if (State->Module == kMaxPeims &&
        GuidEquals(static_cast<const EFI_GUID *>(State->Peims[Index].File), &ModuleFile)) {
      State->Module = Index;
    }
  }
  if (State->Module == kMaxPeims) {
    Fail("the volume holds no cfgdb module file");
  }
  // Installed before the first round, so that even the first entry point can locate it and a
  // dependency expression can name it.
  InstallReport();
  DispatchInRounds(State->Candidates, Count, DispatchHooks{State, IsInstalled, Start});
  for (UINT32 Index = 0; Index < Count; ++Index) {
    if (!State->Candidates[Index].Dispatched) {
      ReportNeverDispatched(State->Peims[Index], State->Candidates[Index].Malformed);
    }
  }
  if (!State->Candidates[State->Module].Dispatched) {
    Fail("the module was never dispatched");
  }
  return State->ModuleStatus;
}

}  // namespace cfgdb::boot
