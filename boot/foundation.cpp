/*
 * Plays the PEI services out of one heap-held State: a HOB list, an array of installed PPI
 * descriptors, a pool that only grows, and a variable store. InitFoundation must run first; it
 * fills the service table, publishes its pointer below the IDT and lays out the first HOBs.
 * Callers then reach the services through the table, while the stub changes the store directly
 * with SetVariable and DeleteVariable, and GetVariable reads the same entries.
 */
#include "foundation.h"
#include "stack_watch.h"

#include <cfgdb/pi_hob.h>
#include <cfgdb/pi_variable.h>

#include "cpu.h"
#include "volume.h"
#include "layout.h"
#include <cfgdb_format/hob_build.h>
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_format/ppi_list.h>
#include <cfgdb_format/variable_answer.h>
#include "module/platform/platform.h"

namespace cfgdb::boot {
namespace {

constexpr UINT32 kHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr UINT32 kHandoffSize = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
constexpr UINT32 kUnrelatedHobSize = sizeof(EFI_HOB_GUID_TYPE) + UNRELATED_HOB_DATA_LENGTH;
constexpr UINT32 kMaxPpis = 64;
// A HOB made but not yet filled holds this pattern, so a module that
// forgets to fill one sees it.
constexpr UINT8 kUnfilledByte = 0xA5;
constexpr UINT32 kMaxNameUnits = 4096;

UINT32 RoundUp8(UINT32 Value) { return (Value + 7u) & ~7u; }

// Name and Data are borrowed pointers, so the bytes must outlive the store. Name holds one byte
// per character and is bounded by NameLength, not by a terminator.
struct Variable {
  EFI_GUID Guid;
  const CHAR8 *Name;
  UINT32 NameLength;
  const UINT8 *Data;
  UINT32 DataLength;
  BOOLEAN Live;
};

// InitFoundation relies on TakeBytes handing this out zero-filled: PpiCount, PoolTaken,
// VariableCount and the pool totals are not set to zero anywhere else.
struct State {
  EFI_PEI_SERVICES Table;
  const EFI_PEI_SERVICES *TablePointer;
  UINT8 *Hobs;
  UINT32 HobCapacity;
  UINT32 HobEnd;  // offset of the end-of-list HOB
  const EFI_PEI_PPI_DESCRIPTOR *Ppis[kMaxPpis];
  UINT32 PpiCount;
  UINT8 *Pool;
  UINT32 PoolCapacity;
  UINT32 PoolTaken;
  UINT64 PoolCount;
  UINT64 PoolRequested;
  Variable *Variables;
  UINT32 VariableSlots;
  UINT32 VariableCount;
  EFI_PEI_READ_ONLY_VARIABLE2_PPI VariablePpi;
  EFI_GUID VariablePpiGuid;
  EFI_PEI_PPI_DESCRIPTOR VariableDescriptor;
};

// Null until InitFoundation has placed it. The functions below use it unchecked, so none of them
// may be called earlier.
State *Current;

// The handoff HOB tells where the list's memory is and where it ends.
void UpdateHandoff() {
  WriteHandoffMemory(Current->Hobs, U32FromAddress(Current->Hobs), Current->HobCapacity, Current->HobEnd);
}

// Room for Size bytes where the end HOB stands, which moves behind them.
UINT8 *ReserveHob(UINT32 Size) {
  // The sum is taken in 64 bits so that a large Size cannot wrap past the check, and kHeaderSize
  // keeps room for the end HOB that must follow the new one.
  if (UINT64{Current->HobEnd} + Size + kHeaderSize > Current->HobCapacity) {
    return nullptr;
  }
  UINT8 *At = Current->Hobs + Current->HobEnd;
  // With HobEnd at 56, a reservation of 24 returns offset 56 and writes the end HOB at 80. The
  // returned place still holds the old end marker, so the caller must write a header there and
  // then call UpdateHandoff.
  Current->HobEnd += Size;
  WriteHobHeader(Current->Hobs + Current->HobEnd, EFI_HOB_TYPE_END_OF_HOB_LIST, kHeaderSize);
  return At;
}

EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *List) {
  UINTN Count = 0;
  // The whole list is checked against the free slots before any entry is stored, so a refused list
  // leaves the database as it was.
  const EFI_STATUS Checked = CheckPpiList(List, kMaxPpis - Current->PpiCount, &Count);
  if (Checked != EFI_SUCCESS) {
    return Checked;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    // Addresses are stored, not copies, so the caller's descriptors must stay in place for the
    // rest of the run.
    Current->Ppis[Current->PpiCount++] = &List[Index];
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES **, const EFI_GUID *Guid, UINTN Instance,
                            EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  return LocateInstalledPpi(Current->Ppis, Current->PpiCount, Guid, Instance, Descriptor, Ppi);
}

EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES **, VOID **List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *List = Current->Hobs;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateHob(const EFI_PEI_SERVICES **, UINT16 Type, UINT16 Length, VOID **Hob) {
  if (Hob == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Size = CreatedHobLength(Length);
  UINT8 *At = ReserveHob(Size);
  if (At == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  WriteHobHeader(At, Type, static_cast<UINT16>(Size));
  for (UINT32 Index = kHeaderSize; Index < Size; ++Index) {
    At[Index] = kUnfilledByte;
  }
  UpdateHandoff();
  *Hob = At;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FfsFindSectionData(const EFI_PEI_SERVICES **, EFI_SECTION_TYPE Type, EFI_PEI_FILE_HANDLE File,
                                     VOID **Data) {
  return FindSection(File, Type, Data);
}

EFI_STATUS EFIAPI AllocatePool(const EFI_PEI_SERVICES **, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Widened before rounding so that a size near 4 GiB cannot wrap to a small one. A request for 13
  // bytes takes 16 from the pool, while PoolRequested grows by 13.
  const UINT64 Rounded = (UINT64{Size} + 7) & ~UINT64{7};
  if (Rounded > Current->PoolCapacity - Current->PoolTaken) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = Current->Pool + Current->PoolTaken;
  Current->PoolTaken += static_cast<UINT32>(Rounded);
  ++Current->PoolCount;
  Current->PoolRequested += Size;
  return EFI_SUCCESS;
}

// For a stored name of two letters this compares the units at byte offsets 0 and 2 and wants a
// zero unit at offset 4, so a longer name with the same beginning does not match.
BOOLEAN NameMatches(const Variable &Entry, const CHAR16 *Name) {
  // The module's names lie at any byte offset, so each unit is read bytewise.
  const UINT8 *At = reinterpret_cast<const UINT8 *>(Name);
  for (UINT32 Index = 0; Index < Entry.NameLength; ++Index) {
    if (ReadU16(At + 2 * Index) != static_cast<UINT8>(Entry.Name[Index])) {
      return FALSE;
    }
  }
  return ReadU16(At + 2 * Entry.NameLength) == 0;
}

// Looks for the terminator within kMaxNameUnits units, so that GetVariable can turn down an
// unterminated name before comparing it with the store.
BOOLEAN NameEnds(const CHAR16 *Name) {
  const UINT8 *At = reinterpret_cast<const UINT8 *>(Name);
  for (UINT32 Index = 0; Index < kMaxNameUnits; ++Index) {
    if (ReadU16(At + 2 * Index) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

Variable *FindVariable(const EFI_GUID *Guid, const CHAR8 *Name, UINT32 NameLength) {
  for (UINT32 Index = 0; Index < Current->VariableCount; ++Index) {
    Variable &Entry = Current->Variables[Index];
    // A deleted entry is passed over rather than revived, so setting the same variable again takes
    // a fresh slot, and VariableSlots has to allow for such repeats.
    if (!Entry.Live || !GuidEquals(&Entry.Guid, Guid) || Entry.NameLength != NameLength) {
      continue;
    }
    BOOLEAN Same = TRUE;
    for (UINT32 Letter = 0; Letter < NameLength && Same; ++Letter) {
      Same = Entry.Name[Letter] == Name[Letter];
    }
    if (Same) {
      return &Entry;
    }
  }
  return nullptr;
}

// Every variable the store holds has the same attributes:
// non-volatile, boot-service and runtime access.
constexpr UINT32 kVariableAttributes = 0x7;

EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, const CHAR16 *Name, const EFI_GUID *Guid,
                              UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!NameEnds(Name)) {
    return EFI_NOT_FOUND;
  }
  const Variable *Found = nullptr;
  for (UINT32 Index = 0; Index < Current->VariableCount && Found == nullptr; ++Index) {
    const Variable &Entry = Current->Variables[Index];
    if (Entry.Live && GuidEquals(&Entry.Guid, Guid) && NameMatches(Entry, Name)) {
      Found = &Entry;
    }
  }
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  return AnswerVariable(Found->Data, Found->DataLength, kVariableAttributes, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI NextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, UINTN *, CHAR16 *, EFI_GUID *) {
  return EFI_UNSUPPORTED;  // the module never enumerates variables
}

// The stack-watch stand-in of a service.
template <typename Function>
Function Watched(Function Service) {
  return reinterpret_cast<Function>(const_cast<VOID *>(WatchedExcursion(reinterpret_cast<const VOID *>(Service))));
}

}  // namespace

BOOLEAN InitFoundation(const FoundationSetup &Setup) {
  Current = static_cast<State *>(TakeBytes(sizeof(State), 8));
  if (Current == nullptr) {
    return FALSE;
  }
  EFI_PEI_SERVICES &Table = Current->Table;
  Table.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  Table.Hdr.Revision = (1u << 16) | 70u;
  Table.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  Table.InstallPpi = InstallPpi;
  Table.LocatePpi = LocatePpi;
  Table.GetHobList = GetHobList;
  Table.CreateHob = CreateHob;
  Table.FfsFindSectionData = FfsFindSectionData;
  Table.AllocatePool = AllocatePool;
  if (Setup.WatchStack) {
    Table.InstallPpi = Watched(InstallPpi);
    Table.LocatePpi = Watched(LocatePpi);
    Table.GetHobList = Watched(GetHobList);
    Table.CreateHob = Watched(CreateHob);
    Table.FfsFindSectionData = Watched(FfsFindSectionData);
    Table.AllocatePool = Watched(AllocatePool);
  }
  Current->TablePointer = &Table;
  // The word receives the address of TablePointer, not of the table: a reader follows it to a
  // pointer to the table, the same double indirection that ServicesPointer returns.
  WriteU32(AddressFromU32(kServicesPointerWord), U32FromAddress(&Current->TablePointer));

  // Room for the handoff HOB, the unrelated ones and two of the largest HOBs.
  Current->HobCapacity =
      RoundUp8(kHandoffSize + kUnrelatedHobSize * Setup.HobsBefore + 2 * 0x10000 + 0x10000 + kHeaderSize);
  Current->Hobs = static_cast<UINT8 *>(TakeBytes(Current->HobCapacity, 8));
  // Rounded down to a multiple of 8, the step in which AllocatePool hands out memory: a setup
  // value of 100 gives 96 bytes.
  Current->PoolCapacity = Setup.PoolCapacity & ~7u;
  // One word more than the capacity, so even an empty pool has an address for a zero-byte request.
  Current->Pool = static_cast<UINT8 *>(TakeBytes(Current->PoolCapacity + 8, 8));
  Current->VariableSlots = Setup.VariableSlots;
  Current->Variables = static_cast<Variable *>(TakeBytes(sizeof(Variable) * (Setup.VariableSlots + 1), 8));
  if (Current->Hobs == nullptr || Current->Pool == nullptr || Current->Variables == nullptr) {
    return FALSE;
  }

  Current->HobEnd = 0;
  // The end HOB goes in at offset 0 first, which makes an empty list; from then on ReserveHob
  // pushes it along. HobCapacity counts the space for the reservations below, so a HOB added here
  // needs its size added there too.
  WriteHobHeader(Current->Hobs, EFI_HOB_TYPE_END_OF_HOB_LIST, kHeaderSize);
  UINT8 *Handoff = ReserveHob(kHandoffSize);
  WriteHobHeader(Handoff, EFI_HOB_TYPE_HANDOFF, kHandoffSize);
  WriteU32(Handoff + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version), EFI_HOB_HANDOFF_TABLE_VERSION);
  for (UINT32 Index = 0; Index < Setup.HobsBefore; ++Index) {
    // HOBs the module's walk must step over (hob_build.h).
    UINT8 *Hob = ReserveHob(kUnrelatedHobSize);
    WriteHobHeader(Hob, EFI_HOB_TYPE_GUID_EXTENSION, kUnrelatedHobSize);
    UnrelatedHobNameBytes(Index, Hob + offsetof(EFI_HOB_GUID_TYPE, Name));
    UnrelatedHobDataBytes(Index, Hob + sizeof(EFI_HOB_GUID_TYPE));
  }
  // Done after the loop because each ReserveHob moves HobEnd; an earlier call would leave the
  // handoff HOB with a stale end.
  UpdateHandoff();

  // Without the service the store is still built and still takes SetVariable; the module just
  // finds no interface to read it through.
  if (Setup.VariableService) {
    Current->VariablePpi.GetVariable = GetVariable;
    Current->VariablePpi.NextVariableName = NextVariableName;
    if (Setup.WatchStack) {
      Current->VariablePpi.GetVariable = Watched(GetVariable);
    }
    Current->VariablePpiGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID_INIT;
    Current->VariableDescriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    Current->VariableDescriptor.Guid = &Current->VariablePpiGuid;
    Current->VariableDescriptor.Ppi = &Current->VariablePpi;
    Current->Ppis[Current->PpiCount++] = &Current->VariableDescriptor;
  }
  return TRUE;
}

const EFI_PEI_SERVICES **ServicesPointer() { return &Current->TablePointer; }

BOOLEAN SetVariable(const EFI_GUID *Guid, const CHAR8 *Name, UINT32 NameLength, const UINT8 *Data, UINT32 DataLength) {
  Variable *Entry = FindVariable(Guid, Name, NameLength);
  // Only a new entry takes the GUID and the caller's name pointer; an existing one just gets new
  // data. Deleted entries keep their slots, so the store can be full while few variables are live.
  if (Entry == nullptr) {
    if (Current->VariableCount == Current->VariableSlots) {
      return FALSE;
    }
    Entry = &Current->Variables[Current->VariableCount++];
    Entry->Guid = *Guid;
    Entry->Name = Name;
    Entry->NameLength = NameLength;
  }
  Entry->Data = Data;
  Entry->DataLength = DataLength;
  Entry->Live = TRUE;
  return TRUE;
}

void DeleteVariable(const EFI_GUID *Guid, const CHAR8 *Name, UINT32 NameLength) {
  if (Variable *Entry = FindVariable(Guid, Name, NameLength)) {
    Entry->Live = FALSE;
  }
}

void PoolStats(UINT64 *Count, UINT64 *Bytes) {
  *Count = Current->PoolCount;
  *Bytes = Current->PoolRequested;
}

}  // namespace cfgdb::boot
