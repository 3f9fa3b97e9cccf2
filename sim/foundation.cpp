/*
 * Answers the module's service calls from simulated state. Each service method takes its status
 * from a switched-on fault or from the store behind it, and passes it to Record before returning,
 * so refused calls are logged too. The calls are meant for the current foundation, held in one
 * file-wide pointer that construction and MakeCurrent set. Files added here are kept for the
 * foundation's whole life, and their addresses serve as the handles that section searches accept.
 */
#include "foundation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <cfgdb_format/firmware_file.h>
#include <cfgdb_format/guid_string.h>
#include "guid_util.h"

namespace cfgdb::sim {

namespace {

// Not owned: a foundation puts itself here and takes itself out when destroyed.
Foundation *CurrentFoundation = nullptr;

std::string Hex(std::uint32_t Value, int Digits) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%0*x", Digits, static_cast<unsigned>(Value));
  return Text;
}

std::string GuidText(const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    return "null";
  }
  return format::GuidString(Guid);
}

// Makes a variable name fit for a log line: printable ASCII is kept and each other unit becomes
// '?', while a name that ReadName does not accept becomes a single "?".
std::string NameText(const CHAR16 *Name) {
  if (Name == nullptr) {
    return "null";
  }
  const std::optional<std::u16string> Wide = VariableStore::ReadName(Name);
  if (!Wide) {
    return "?";
  }
  std::string Narrow;
  for (const char16_t Unit : *Wide) {
    Narrow.push_back(Unit >= 0x20 && Unit < 0x7F ? static_cast<char>(Unit) : '?');
  }
  return Narrow;
}

}  // namespace

// TablePointer_ and VariableDescriptor_ hold addresses of this object's own members, so a
// foundation must stay where it was built. Taking the address of Table_ before it is filled is
// fine, as nothing reads through it yet.
Foundation::Foundation(const FoundationOptions &Options)
    : TablePointer_(&Table_),
      Table_(MakeServicesTable()),
      Hobs_(HobListOptions{Options.HandoffHob, Options.HobsBefore, Options.ExtraHobCapacity}),
      Pool_(Options.PoolCapacity),
      VariablePpi_(MakeVariablePpi()),
      VariablePpiGuid_(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID_INIT),
      VariableDescriptor_{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &VariablePpiGuid_,
                          &VariablePpi_} {
  Decoy_.fill(kDecoyByte);
  if (Options.VariableService) {
    // Installed directly: the foundation's own interfaces are not calls the
    // module made, so they stay out of the log.
    Ppis_.Install(&VariableDescriptor_);
  }
  MakeCurrent();
}

// Clears the pointer only while it still names this foundation, so destroying an older one leaves
// a newer one current. No earlier foundation is restored.
Foundation::~Foundation() {
  if (CurrentFoundation == this) {
    CurrentFoundation = nullptr;
  }
}

bool Foundation::DecoyUntouched() const {
  for (const std::uint8_t Byte : Decoy_) {
    if (Byte != kDecoyByte) {
      return false;
    }
  }
  return true;
}

void Foundation::MakeCurrent() { CurrentFoundation = this; }

Foundation *Foundation::Current() { return CurrentFoundation; }

void Foundation::Record(Service Which, std::string Text, EFI_STATUS Status) {
  Log_.push_back(ServiceCall{Which, std::move(Text), Status});
}

// Compares the address of the pointer, not the table it leads to: a copy of the pointer counts as
// a mismatch even if it reaches the right table.
void Foundation::NoteServicesPointer(const EFI_PEI_SERVICES *const *Received) {
  if (Received != ServicesPointer()) {
    ++ServicesPointerMismatches_;
  }
}

void Foundation::NoteVariableThis(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *Received) {
  if (Received != &VariablePpi_) {
    ++VariableThisMismatches_;
  }
}

EFI_PEI_FILE_HANDLE Foundation::AddFile(std::span<const std::uint8_t> Bytes) {
  StoredFile File;
  File.Size = Bytes.size();
  // Whole 64-bit words give the 8-byte alignment. The extra word covers a partial tail and gives
  // even an empty file an address of its own: 17 bytes take 3 words.
  File.Storage = std::make_unique<std::uint64_t[]>(Bytes.size() / 8 + 1);
  if (!Bytes.empty()) {
    std::memcpy(File.Storage.get(), Bytes.data(), Bytes.size());
  }
  // Taken before the move, and still valid after it: moving File, or growing Files_, hands over
  // the heap block without relocating its bytes.
  const EFI_PEI_FILE_HANDLE Handle = const_cast<std::uint8_t *>(File.Bytes());
  Files_.push_back(std::move(File));
  return Handle;
}

EFI_PEI_FILE_HANDLE Foundation::AddModuleFile(std::span<const std::uint8_t> Image, const ModuleFileLayout &Layout) {
  FfsFileOptions Options;
  Options.LargeFile = Layout.LargeFile;
  return AddFile(BuildFfsFile(ModuleSections(Image, Layout), Options));
}

std::span<const std::uint8_t> Foundation::FileBytes(EFI_PEI_FILE_HANDLE File) const {
  // Only the exact start of a file matches; a pointer into its middle is no handle.
  for (const StoredFile &Stored : Files_) {
    if (Stored.Bytes() == File) {
      return {Stored.Bytes(), Stored.Size};
    }
  }
  return {};
}

EFI_STATUS Foundation::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List) {
  std::size_t Count = 0;
  if (List != nullptr) {
    // Counts the descriptors for the log, the terminating one included, so a single-entry list
    // gives 1. The bound stops the scan when no entry carries the terminate flag.
    while (Count < PpiDatabase::kMaxListLength && (List[Count++].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) == 0) {
    }
  }
  EFI_STATUS Status;
  if (Faults_.InstallPpiStatus && EFI_ERROR(*Faults_.InstallPpiStatus)) {
    Status = *Faults_.InstallPpiStatus;
  } else {
    Status = Ppis_.Install(List);
    // The warning replaces only a success, so a list that the database refuses still reports its
    // own error.
    if (Status == EFI_SUCCESS && Faults_.InstallPpiStatus) {
      Status = *Faults_.InstallPpiStatus;
    }
  }
  Record(Service::InstallPpi, "InstallPpi count=" + std::to_string(Count), Status);
  return Status;
}

EFI_STATUS Foundation::LocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor,
                                 VOID **Ppi) {
  EFI_STATUS Status = Ppis_.Locate(Guid, Instance, Descriptor, Ppi);
  // Applied after the real lookup, so an interface that is not installed still gives the
  // database's status.
  if (Status == EFI_SUCCESS && Faults_.VariablePpiLocatedAsNull && Guid != nullptr &&
      SameGuid(*Guid, VariablePpiGuid_)) {
    if (Descriptor != nullptr) {
      *Descriptor = nullptr;
    }
    if (Ppi != nullptr) {
      *Ppi = nullptr;
    }
  }
  Record(Service::LocatePpi, "LocatePpi guid=" + GuidText(Guid) + " instance=" + std::to_string(Instance), Status);
  return Status;
}

EFI_STATUS Foundation::GetHobList(VOID **List) {
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (Faults_.GetHobListFails) {
    Status = EFI_NOT_READY;
  } else if (List != nullptr) {
    *List = Hobs_.First();
    Status = EFI_SUCCESS;
  }
  Record(Service::GetHobList, "GetHobList", Status);
  return Status;
}

EFI_STATUS Foundation::CreateHob(UINT16 Type, UINT16 Length, VOID **Hob) {
  // Counted before any check, so a call refused for a null Hob still advances the numbering that
  // the faults use. If call 1 passes null and CreateHobFailFromCall is 2, the next call already
  // fails.
  ++CreateHobCalls_;
  EFI_STATUS Status;
  if (Hob == nullptr) {
    // Tested before the failure fault, since a fault that stores the decoy needs somewhere to
    // store it. When both faults apply, the failing one wins over the null one.
    Status = EFI_INVALID_PARAMETER;
  } else if (Faults_.CreateHobFailFromCall != 0 && CreateHobCalls_ >= Faults_.CreateHobFailFromCall) {
    Status = Faults_.CreateHobFailStatus;
    if (Faults_.CreateHobFailStoresDecoy) {
      *Hob = Decoy_.data();
    }
  } else if (Faults_.CreateHobNullFromCall != 0 && CreateHobCalls_ >= Faults_.CreateHobNullFromCall) {
    Status = EFI_SUCCESS;
    *Hob = nullptr;
  } else {
    Status = Hobs_.Create(Type, Length, Hob);
  }
  Record(Service::CreateHob, "CreateHob type=" + Hex(Type, 4) + " length=" + std::to_string(Length), Status);
  return Status;
}

EFI_STATUS Foundation::FfsFindSectionData(EFI_SECTION_TYPE Type, EFI_PEI_FILE_HANDLE File, VOID **Data) {
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (Data != nullptr) {
    // Only files this foundation holds are searched: any other handle
    // names no file, and its memory is never read.
    const std::span<const std::uint8_t> Bytes = FileBytes(File);
    const std::uint8_t *Found = nullptr;
    UINT32 Length = 0;
    Status = Bytes.empty() ? EFI_NOT_FOUND : FfsFindFirstSection(Bytes.data(), Bytes.size(), Type, &Found, &Length);
    // The caller's pointer is written only on success and keeps its old value otherwise.
    if (Status == EFI_SUCCESS) {
      *Data = const_cast<std::uint8_t *>(Found);
    }
  }
  Record(Service::FfsFindSectionData, "FfsFindSectionData type=" + Hex(Type, 2), Status);
  return Status;
}

EFI_STATUS Foundation::AllocatePool(UINTN Size, VOID **Buffer) {
  EFI_STATUS Status;
  if (Faults_.PoolExhausted) {
    // Exhaustion wins when both pool faults are on. A null Buffer skips the null-answer fault and
    // is left for the pool to judge.
    Status = EFI_OUT_OF_RESOURCES;
  } else if (Faults_.PoolAnswersNull && Buffer != nullptr) {
    Status = EFI_SUCCESS;
    *Buffer = nullptr;
  } else {
    Status = Pool_.Allocate(Size, Buffer);
  }
  Record(Service::AllocatePool, "AllocatePool size=" + std::to_string(Size), Status);
  return Status;
}

EFI_STATUS Foundation::GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                   VOID *Data) {
  ++GetVariableCalls_;
  // Built before the lookup, because Get receives DataSize by pointer and may change it; the log
  // must show the size the caller offered.
  const std::string Text = "GetVariable guid=" + GuidText(Guid) + " name=" + NameText(Name) +
                           " size=" + (DataSize == nullptr ? std::string("null") : std::to_string(*DataSize)) +
                           " buffer=" + (Data == nullptr ? "no" : "yes");
  EFI_STATUS Status;
  // A call without a buffer still reaches the store, so a size query can succeed before the read
  // that follows it fails.
  if (Data != nullptr && Faults_.GetVariableReadStatus) {
    Status = *Faults_.GetVariableReadStatus;
  } else {
    Status = Variables_.Get(Name, Guid, Attributes, DataSize, Data);
  }
  Record(Service::GetVariable, Text, Status);
  return Status;
}

}  // namespace cfgdb::sim
