// The boot stub's main line: take the volume and the run file the emulator
// loaded, set up memory and the foundation, map the volume read-only at its
// base, dispatch its PEIMs as a PEI core would, then play the script
// against the module's interfaces and leave with a status.
#include <cfgdb/config_database.h>
#include <cfgdb_script/script.h>

#include "console.h"
#include "cpu.h"
#include "dispatcher.h"
#include "foundation.h"
#include "layout.h"
#include "dump_stream.h"
#include <cfgdb_format/le_bytes.h>
#include "module/platform/platform.h"
#include "run_config.h"
#include "stack_watch.h"
#include "volume.h"

// Only the symbol's address is used: it marks where the image ends, and the heap may not begin
// below it.
extern "C" UINT8 StubImageEnd[];
// Where start.S points the stack before anything else runs.
extern "C" const UINT32 StubStackTop;
// A const object has internal linkage in C++ by default; the extern declaration above is what lets
// the assembly link to this one.
const UINT32 StubStackTop = cfgdb::boot::kStackTop;

namespace cfgdb::boot {
namespace {

constexpr UINT32 kMultibootBootMagic = 0x2BADB002;
constexpr UINT32 kMultibootModulesFlag = 0x08;

// Addresses as the loader reports them. End is one past the last byte, so End - Start is the
// length.
struct LoadedFile {
  UINT32 Start;
  UINT32 End;
};

// 0x1234 becomes 0x2000, while 0x2000 stays as it is.
UINT32 PageAlign(UINT32 Value) { return (Value + kPageSize - 1) & ~(kPageSize - 1); }

// The port number travels inside the Context pointer itself, which is never dereferenced; StubMain
// builds its sinks to match.
void WriteTo(VOID *Context, const CHAR8 *Text, UINTN Length) {
  Write(static_cast<Port>(reinterpret_cast<UINTN>(Context)), Text, Length);
}

const EFI_GUID kDatabaseHobGuid = CONFIG_DATABASE_HOB_GUID_INIT;
const EFI_GUID kCallbackTableHobGuid = SET_CALLBACK_TABLE_HOB_GUID_INIT;

const VOID *HostLocateInterface(VOID *, const EFI_GUID *Guid) {
  return CfgdbScriptPeiLocateInterface(ServicesPointer(), Guid);
}
const VOID *WatchedLocateInterface(VOID *, const EFI_GUID *Guid) {
  return WatchedInterface(Guid, CfgdbScriptPeiLocateInterface(ServicesPointer(), Guid));
}
SET_CALLBACK WatchedRecorder(VOID *, SET_CALLBACK Recorder) {
  return reinterpret_cast<SET_CALLBACK>(const_cast<VOID *>(WatchedExcursion(reinterpret_cast<const VOID *>(Recorder))));
}
UINT8 *HostFindDatabase(VOID *) { return CfgdbScriptPeiFindGuidHobData(ServicesPointer(), &kDatabaseHobGuid, nullptr); }
UINT8 *HostFindCallbackTable(VOID *, UINT32 *Length) {
  return CfgdbScriptPeiFindGuidHobData(ServicesPointer(), &kCallbackTableHobGuid, Length);
}
void HostSetVariable(VOID *, const EFI_GUID *Guid, const CHAR8 *Name, UINT32 NameLength, const UINT8 *Data,
                     UINT32 DataLength) {
  if (!SetVariable(Guid, Name, NameLength, Data, DataLength)) {
    Fail("the variable store is full");
  }
}
void HostDeleteVariable(VOID *, const EFI_GUID *Guid, const CHAR8 *Name, UINT32 NameLength) {
  DeleteVariable(Guid, Name, NameLength);
}
void HostPoolStats(VOID *, UINT64 *Count, UINT64 *Bytes) { PoolStats(Count, Bytes); }

// Sends the heap from Start on COM3 as dump_stream.h lays the stream out.
void SendMemoryDump(UINT32 Start, const CFGDB_SCRIPT_HOST &Host) {
  VOID *List = nullptr;
  const EFI_PEI_SERVICES **Services = ServicesPointer();
  (*Services)->GetHobList(Services, &List);
  UINT8 Head[kDumpHeadBytes];
  WriteU32(Head, kDumpMagic);
  WriteU32(Head + 4, kDumpVersion);
  WriteU32(Head + 8, Start);
  WriteU32(Head + 12, HeapTop() - Start);
  WriteU32(Head + 16, U32FromAddress(List));
  // The recorder words sit at offsets 20 (N = 1) to 48 (N = 8), which fills the 52 bytes of the
  // head exactly.
  for (UINT32 N = 1; N <= kDumpRecorders; ++N) {
    WriteU32(Head + 16 + 4 * N, U32FromAddress(reinterpret_cast<const VOID *>(CfgdbScriptRecorder(&Host, N))));
  }
  InitSerial(Port::Memory);
  Write(Port::Memory, reinterpret_cast<const CHAR8 *>(Head), sizeof Head);
  Write(Port::Memory, static_cast<const CHAR8 *>(AddressFromU32(Start)), HeapTop() - Start);
}

// The emulator's multiboot modules: the volume first, then the run file.
void FindLoadedFiles(UINT32 Magic, UINT32 Info, LoadedFile *Volume, LoadedFile *Run) {
  if (Magic != kMultibootBootMagic) {
    Fail("not started by a multiboot loader");
  }
  const UINT8 *Header = static_cast<const UINT8 *>(AddressFromU32(Info));
  // The flag says that the module count at offset 20 and the list address at offset 24 are valid,
  // so it is tested first.
  if ((ReadU32(Header) & kMultibootModulesFlag) == 0 || ReadU32(Header + 20) != 2) {
    Fail("expected two multiboot modules: the volume and the run file");
  }
  // Each list entry is 16 bytes with start and end in its first two words, which puts the run
  // file's at offsets 16 and 20.
  const UINT8 *Modules = static_cast<const UINT8 *>(AddressFromU32(ReadU32(Header + 24)));
  *Volume = {ReadU32(Modules), ReadU32(Modules + 4)};
  *Run = {ReadU32(Modules + 16), ReadU32(Modules + 20)};
  if (Volume->Start < kStubStart || Run->Start < kStubStart || Volume->End > kRamBytes || Run->End > kRamBytes) {
    Fail("the emulator loaded the volume or the run file outside the stub's RAM");
  }
}

// Maps the volume read-only at Base, page for page onto where it was loaded.
void MapVolume(const LoadedFile &Volume, UINT32 Base) {
  // The length is rounded up to whole pages: 0x2800 bytes take three pages, at offsets 0, 0x1000
  // and 0x2000, and the last one also shows whatever RAM holds after the volume.
  for (UINT32 Offset = 0; Offset < PageAlign(Volume.End - Volume.Start); Offset += kPageSize) {
    if (IsStubPage(Base + Offset) || !MapPage(Base + Offset, Volume.Start + Offset, FALSE)) {
      Fail("the volume cannot be mapped at its base");
    }
  }
}

// Places fixed-address bytes on read-only pages of their own; several
// regions may share a page, and a later one overwrites an earlier one.
void PlaceFixed(UINT32 Address, const UINT8 *Bytes, UINT32 Length, const LoadedFile &Volume, UINT32 Base) {
  const UINT32 VolumeEnd = Base + PageAlign(Volume.End - Volume.Start);
  // Going byte by byte lets a region cross pages. Four bytes at 0x00900FFE put two on page
  // 0x00900000 and two on 0x00901000, and the second byte on each page finds the mapping made for
  // the first.
  for (UINT32 Index = 0; Index < Length; ++Index) {
    const UINT32 Target = Address + Index;
    const UINT32 Page = Target & ~(kPageSize - 1);
    if (IsStubPage(Page) || (Page >= Base && Page < VolumeEnd)) {
      Fail("fixed-address bytes would land on the stub's memory or the volume");
    }
    UINT32 Physical = PhysicalPage(Page);
    if (Physical == 0) {
      // A fresh heap page is zero-filled, so bytes of the page that no region sets read as zero.
      Physical = U32FromAddress(TakeBytes(kPageSize, kPageSize));
      if (Physical == 0 || !MapPage(Page, Physical, FALSE)) {
        Fail("no page for fixed-address bytes");
      }
    }
    // The heap is identity-mapped and writable, so the bytes go in there.
    *static_cast<UINT8 *>(AddressFromU32(Physical + (Target - Page))) = Bytes[Index];
  }
}

}  // namespace

extern "C" [[noreturn]] void StubMain(UINT32 Magic, UINT32 Info) {
  InitSerial(Port::Transcript);
  InitSerial(Port::Errors);
  LoadedFile Volume;
  LoadedFile RunFile;
  FindLoadedFiles(Magic, Info, &Volume, &RunFile);
  // The heap must start above the image and both loaded files, because everything from there up is
  // handed out. With the image ending at 0x01020000, the volume at 0x01085000 and the run file at
  // 0x01086200, it starts at 0x01087000.
  UINT32 HeapStart = PageAlign(U32FromAddress(StubImageEnd));
  HeapStart = Volume.End > HeapStart ? PageAlign(Volume.End) : HeapStart;
  HeapStart = RunFile.End > HeapStart ? PageAlign(RunFile.End) : HeapStart;
  InitHeap(HeapStart);

  const UINT8 *Run = static_cast<const UINT8 *>(AddressFromU32(RunFile.Start));
  // The size test comes first so that the magic and version are read only from a file long enough
  // to hold a header.
  if (RunFile.End - RunFile.Start < kRunHeaderBytes || ReadU32(Run + kRunMagicAt) != kRunMagic ||
      ReadU32(Run + kRunVersionAt) != kRunVersion) {
    Fail("the run file is not one this stub reads");
  }
  const UINT32 Base = ReadU32(Run + kRunVolumeBaseAt);
  const UINT32 FixedCount = ReadU32(Run + kRunFixedCountAt);
  const UINT32 VariableCount = ReadU32(Run + kRunVariableCountAt);
  const UINT32 NameLength = ReadU32(Run + kRunNameLengthAt);
  const UINT32 ScriptLength = ReadU32(Run + kRunScriptLengthAt);

  InitPaging();
  MapVolume(Volume, Base);
  // Record walks the body once, in file order: fixed regions, variables, script name, script text.
  // Each part begins where the previous one ended, so both loops must run to their end, and in
  // this order.
  const UINT8 *Record = Run + kRunHeaderBytes;
  for (UINT32 Index = 0; Index < FixedCount; ++Index) {
    const UINT32 Length = ReadU32(Record + 4);
    PlaceFixed(ReadU32(Record), Record + 8, Length, Volume, Base);
    Record += 8 + RunAlign4(Length);
  }

  // The handlers go in before paging is enabled and before any PEIM runs, so that faults from then
  // on are reported.
  InitExceptions();
  FoundationSetup Setup;
  Setup.HobsBefore = ReadU32(Run + kRunHobsBeforeAt);
  Setup.PoolCapacity = ReadU32(Run + kRunPoolAt);
  Setup.VariableService = ReadU32(Run + kRunVariableServiceAt) != 0;
  // Every var-set line may add one; none is shorter than 8 bytes.
  Setup.VariableSlots = VariableCount + ScriptLength / 8 + 1;
  Setup.WatchStack = StackWatchRequested(Info);
  if (!InitFoundation(Setup)) {
    Fail("the stub's RAM cannot hold the HOB list and the pool");
  }
  for (UINT32 Index = 0; Index < VariableCount; ++Index) {
    const UINT32 Name = ReadU32(Record + 16);
    const UINT32 Data = ReadU32(Record + 20);
    // The name starts at offset 24 and the data follows without padding, so a 5-byte name puts the
    // data at 29. The store keeps pointers into the run file, which stays intact because the heap
    // starts above it.
    SetVariable(reinterpret_cast<const EFI_GUID *>(Record), reinterpret_cast<const CHAR8 *>(Record + 24), Name,
                Record + 24 + Name, Data);
    Record += 24 + RunAlign4(Name + Data);
  }
  CHAR8 *ScriptName = static_cast<CHAR8 *>(TakeBytes(NameLength + 1, 1));
  const UINTN ArenaBytes = CfgdbScriptArenaBytes(ScriptLength);
  VOID *Arena = TakeBytes(ArenaBytes, 8);
  if (ScriptName == nullptr || Arena == nullptr) {
    Fail("the stub's RAM cannot hold the parsed script");
  }
  // The buffer is one byte longer than the name and was handed out zeroed, so the copy ends in a
  // terminator.
  CopyBytes(ScriptName, Record, NameLength);
  const CHAR8 *ScriptText = reinterpret_cast<const CHAR8 *>(Record + RunAlign4(NameLength));

  // The mappings made above take effect here, and DispatchVolume needs them to reach the volume at
  // Base.
  EnablePaging();
  const EFI_STATUS EntryStatus = DispatchVolume(Base, Setup.WatchStack);

  const CFGDB_SCRIPT_SINK Errors = {WriteTo, reinterpret_cast<VOID *>(static_cast<UINTN>(Port::Errors))};
  const CFGDB_SCRIPT_SINK Transcript = {WriteTo, reinterpret_cast<VOID *>(static_cast<UINTN>(Port::Transcript))};
  // Parsing comes after dispatch, so the entry points have already run when a bad script ends the
  // run.
  const CFGDB_SCRIPT *Script = CfgdbScriptParse(ScriptText, ScriptLength, ScriptName, Arena, ArenaBytes, &Errors);
  if (Script == nullptr) {
    Exit(StubExit::BadInput);
  }
  CFGDB_SCRIPT_HOST Host = {};
  Host.LocateInterface = Setup.WatchStack ? WatchedLocateInterface : HostLocateInterface;
  Host.WrapRecorder = Setup.WatchStack ? WatchedRecorder : nullptr;
  Host.FindDatabase = HostFindDatabase;
  Host.FindCallbackTable = HostFindCallbackTable;
  Host.SetVariable = HostSetVariable;
  Host.DeleteVariable = HostDeleteVariable;
  Host.PoolStats = HostPoolStats;
  if (!CfgdbScriptCheck(Script, &Host, &Errors)) {
    Exit(StubExit::BadInput);
  }
  // The flag covers the play alone: an unmapped read during dispatch or the dump counts as a
  // failure, not as the run's input fault.
  SetPlaying(TRUE);
  CfgdbScriptPlay(Script, &Host, EntryStatus, &Transcript);
  SetPlaying(FALSE);
  if (ReadU32(Run + kRunDumpMemoryAt) != 0) {
    SendMemoryDump(HeapStart, Host);
  }
  Exit(StubExit::Played);
}

}  // namespace cfgdb::boot
