// The script player: walks the parsed lines, calls the members through the
// interfaces the host finds, and writes the transcript.
#include <cfgdb/config_database.h>
#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_hob.h>
#include <cfgdb_format/database_format.h>
#include <cfgdb_format/guid_hob.h>
#include <cfgdb_script/operations.h>
#include <cfgdb_script/script.h>
#include <cfgdb_script/text.h>

#include "parsed_script.h"

static_assert(sizeof(UINTN) == CALLBACK_SLOT_BYTES, "a callback slot holds one code address");

using namespace cfgdb::script;

namespace cfgdb::script {
namespace {

const EFI_GUID kStandardGuid = EFI_PEI_PCD_PPI_GUID_INIT;
const EFI_GUID kExtendedGuid = PEI_PCD_EXTENDED_PPI_GUID_INIT;

// The state of one play. The recorders are called by the module with the
// callback signature alone, so they find the transcript through the one
// play in progress.
struct Player {
  const CFGDB_SCRIPT_HOST *Host;
  Writer *Out;
  const UINT8 *Db;
  UINT64 DbLength;
};

Player *ActivePlayer = nullptr;

template <unsigned N>
VOID EFIAPI Recorder(const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  Player *Active = ActivePlayer;
  if (Active == nullptr) {
    return;
  }
  Writer &Out = *Active->Out;
  Out.Text("cb ").Decimal(N).Text(" guid=");
  if (Guid == nullptr) {
    Out.Text("null");
  } else {
    Out.Guid(Guid);
  }
  Out.Text(" token=").Decimal(Token).Text(" size=").Decimal(Size).Text(" data=");
  Out.Bytes(static_cast<const UINT8 *>(Data), Data == nullptr ? 0 : Size).EndLine();
}

// Index 0 is the empty slot.
const SET_CALLBACK kRecorders[kRecorderCount + 1] = {
    nullptr, Recorder<1>, Recorder<2>, Recorder<3>, Recorder<4>, Recorder<5>, Recorder<6>, Recorder<7>, Recorder<8>,
};

// Recorder N as the module is handed it.
SET_CALLBACK RecorderFor(const CFGDB_SCRIPT_HOST *Host, UINT32 N) {
  return Host->WrapRecorder != nullptr && kRecorders[N] != nullptr ? Host->WrapRecorder(Host->Context, kRecorders[N])
                                                                   : kRecorders[N];
}

// How far past the working database an address still counts as one the
// module made from a token's offset there (an offset reaches 16 MiB), so
// that it prints relative to the database, the same in every build.
constexpr UINTN kOffsetReach = 16u << 20;

// Writes an address as the transcript shows it: inside the working database
// as db+OFFSET; past its end, within an offset's reach, as outside+OFFSET
// from its start (an odd image's token); else absolute (a fixed address).
void WriteAddress(const Player &Play, const VOID *Address) {
  const UINT8 *Byte = static_cast<const UINT8 *>(Address);
  const UINTN Past = reinterpret_cast<UINTN>(Byte) - reinterpret_cast<UINTN>(Play.Db);
  if (Address == nullptr) {
    Play.Out->Text("null");
  } else if (Play.Db != nullptr && Byte >= Play.Db && static_cast<UINT64>(Byte - Play.Db) < Play.DbLength) {
    Play.Out->Text("db+0x").Hex(static_cast<UINT64>(Byte - Play.Db), 1);
  } else if (Play.Db != nullptr && Byte >= Play.Db && Past < kOffsetReach) {
    Play.Out->Text("outside+0x").Hex(static_cast<UINT64>(Past), 1);
  } else {
    Play.Out->Text("0x").Hex(reinterpret_cast<UINTN>(Address), 8);
  }
}

// Data handed to one call: a buffer of exactly its length from the host when
// it offers one, otherwise the parsed script's own bytes.
class CallCopy {
 public:
  CallCopy(const CFGDB_SCRIPT_HOST *Host, const VOID *Source, UINT32 Length) : Host_(Host) {
    if (Host->AllocateCallBuffer != nullptr && Host->ReleaseCallBuffer != nullptr) {
      Buffer_ = Host->AllocateCallBuffer(Host->Context, Length);
    }
    if (Buffer_ == nullptr) {
      Buffer_ = const_cast<VOID *>(Source);
      Owned_ = false;
      return;
    }
    for (UINT32 Index = 0; Index < Length; ++Index) {
      static_cast<UINT8 *>(Buffer_)[Index] = static_cast<const UINT8 *>(Source)[Index];
    }
  }
  ~CallCopy() {
    if (Owned_) {
      Host_->ReleaseCallBuffer(Host_->Context, Buffer_);
    }
  }
  CallCopy(const CallCopy &) = delete;
  CallCopy &operator=(const CallCopy &) = delete;

  VOID *Get() const { return Buffer_; }

 private:
  const CFGDB_SCRIPT_HOST *Host_;
  VOID *Buffer_ = nullptr;
  bool Owned_ = true;
};

// The GUID argument of a member line: the script's own copy, or NULL.
class GuidArg {
 public:
  GuidArg(const CFGDB_SCRIPT_HOST *Host, const ScriptLine &Line)
      : Copy_(Host, &Line.Guid, Line.HasGuid ? sizeof(EFI_GUID) : 0), HasGuid_(Line.HasGuid) {}
  const EFI_GUID *Get() const { return HasGuid_ ? static_cast<const EFI_GUID *>(Copy_.Get()) : nullptr; }

 private:
  CallCopy Copy_;
  bool HasGuid_;
};

void PlayCommand(const Player &Play, const ScriptLine &Line) {
  const CFGDB_SCRIPT_HOST *Host = Play.Host;
  Writer &Out = *Play.Out;
  switch (Line.Info->Code) {
    case Op::Callback: {
      UINT32 Length = 0;
      UINT8 *Table = Host->FindCallbackTable(Host->Context, &Length);
      const UINT64 At = CallbackSlotOffset(Line.Token, Line.Slot);
      // The check before the play refused rows beyond the table; a host
      // that played without it still never writes past the table.
      if (Table == nullptr || Line.Token == 0 || At + CALLBACK_SLOT_BYTES > Length) {
        Out.Text("no-table").EndLine();
        return;
      }
      WriteU32(Table + At, U32FromAddress(reinterpret_cast<const VOID *>(RecorderFor(Host, Line.Recorder))));
      Out.Text("ok").EndLine();
      return;
    }
    case Op::VarSet:
      Host->SetVariable(Host->Context, &Line.Guid, Line.Name, Line.NameLength, Line.Data, Line.DataLength);
      Out.Text("ok").EndLine();
      return;
    case Op::VarDel:
      Host->DeleteVariable(Host->Context, &Line.Guid, Line.Name, Line.NameLength);
      Out.Text("ok").EndLine();
      return;
    case Op::Dump:
      Out.Text("db ").Bytes(Play.Db, Play.Db == nullptr ? 0 : static_cast<UINTN>(Play.DbLength)).EndLine();
      return;
    case Op::Pool: {
      UINT64 Count = 0;
      UINT64 Bytes = 0;
      Host->PoolStats(Host->Context, &Count, &Bytes);
      Out.Text("pool ").Decimal(Count).Char(' ').Decimal(Bytes).EndLine();
      return;
    }
    default:
      return;
  }
}

// A member of the standard table, through whichever table the line names.
// Both tables hold the same functions under the same member names.
template <typename Table>
void PlayStandard(const Player &Play, const ScriptLine &Line, const Table *Ppi) {
  const CFGDB_SCRIPT_HOST *Host = Play.Host;
  Writer &Out = *Play.Out;
  const GuidArg Guid(Host, Line);
  const UINTN Token = Line.Token;
  switch (Line.Info->Code) {
    case Op::SetSku:
      Ppi->SetSku(static_cast<UINTN>(Line.Value));
      Out.Text("ok");
      break;
    case Op::Get8:
      Out.Text("0x").Hex(Ppi->Get8(Guid.Get(), Token), 2);
      break;
    case Op::GetBool:
      Out.Text("0x").Hex(Ppi->GetBool(Guid.Get(), Token), 2);
      break;
    case Op::Get16:
      Out.Text("0x").Hex(Ppi->Get16(Guid.Get(), Token), 4);
      break;
    case Op::Get32:
      Out.Text("0x").Hex(Ppi->Get32(Guid.Get(), Token), 8);
      break;
    case Op::Get64:
      Out.Text("0x").Hex(Ppi->Get64(Guid.Get(), Token), 16);
      break;
    case Op::GetPtr:
      WriteAddress(Play, Ppi->GetPtr(Guid.Get(), Token));
      break;
    case Op::GetSize:
      Out.Decimal(Ppi->GetSize(Guid.Get(), Token));
      break;
    case Op::Set8:
      Out.Status(Ppi->Set8(Guid.Get(), Token, static_cast<UINT8>(Line.Value)));
      break;
    case Op::SetBool:
      Out.Status(Ppi->SetBool(Guid.Get(), Token, static_cast<BOOLEAN>(Line.Value)));
      break;
    case Op::Set16:
      Out.Status(Ppi->Set16(Guid.Get(), Token, static_cast<UINT16>(Line.Value)));
      break;
    case Op::Set32:
      Out.Status(Ppi->Set32(Guid.Get(), Token, static_cast<UINT32>(Line.Value)));
      break;
    case Op::Set64:
      Out.Status(Ppi->Set64(Guid.Get(), Token, Line.Value));
      break;
    case Op::SetPtr: {
      const CallCopy Data(Host, Line.Data, Line.DataLength);
      UINTN Size = Line.DataLength;
      const EFI_STATUS Status = Ppi->SetPtr(Guid.Get(), Token, &Size, Data.Get());
      Out.Status(Status).Text(" size=").Decimal(Size);
      break;
    }
    case Op::CallbackOnSet:
      Out.Status(Ppi->CallbackOnSet(Guid.Get(), Token, RecorderFor(Host, 1)));
      break;
    case Op::CancelCallback:
      Out.Status(Ppi->CancelCallback(Guid.Get(), Token, RecorderFor(Host, 1)));
      break;
    case Op::GetNextToken: {
      UINTN Next = Token;
      const EFI_STATUS Status = Ppi->GetNextToken(Guid.Get(), &Next);
      Out.Status(Status).Char(' ').Decimal(Next);
      break;
    }
    case Op::GetNextTokenSpace: {
      const EFI_GUID *Cursor = Guid.Get();
      const EFI_STATUS Status = Ppi->GetNextTokenSpace(&Cursor);
      Out.Status(Status).Char(' ');
      if (Cursor != nullptr && Cursor == Guid.Get()) {
        Out.Text("caller");
      } else {
        WriteAddress(Play, Cursor);
      }
      break;
    }
    default:
      return;
  }
  Out.EndLine();
}

// A member that only the extended table has.
void PlayLocal(const Player &Play, const ScriptLine &Line, const PEI_PCD_EXTENDED_PPI *Ppi) {
  Writer &Out = *Play.Out;
  const UINTN Token = Line.Token;
  switch (Line.Info->Code) {
    case Op::GetLocal8:
      Out.Text("0x").Hex(Ppi->GetLocal8(Token), 2);
      break;
    case Op::GetLocalBool:
      Out.Text("0x").Hex(Ppi->GetLocalBool(Token), 2);
      break;
    case Op::GetLocal16:
      Out.Text("0x").Hex(Ppi->GetLocal16(Token), 4);
      break;
    case Op::GetLocal32:
      Out.Text("0x").Hex(Ppi->GetLocal32(Token), 8);
      break;
    case Op::GetLocal64:
      Out.Text("0x").Hex(Ppi->GetLocal64(Token), 16);
      break;
    case Op::GetLocalPtr:
      WriteAddress(Play, Ppi->GetLocalPtr(Token));
      break;
    case Op::GetLocalSize:
      Out.Decimal(Ppi->GetLocalSize(Token));
      break;
    case Op::SetLocal8:
      Out.Status(Ppi->SetLocal8(Token, static_cast<UINT8>(Line.Value)));
      break;
    case Op::SetLocalBool:
      Out.Status(Ppi->SetLocalBool(Token, static_cast<BOOLEAN>(Line.Value)));
      break;
    case Op::SetLocal16:
      Out.Status(Ppi->SetLocal16(Token, static_cast<UINT16>(Line.Value)));
      break;
    case Op::SetLocal32:
      Out.Status(Ppi->SetLocal32(Token, static_cast<UINT32>(Line.Value)));
      break;
    case Op::SetLocal64:
      Out.Status(Ppi->SetLocal64(Token, Line.Value));
      break;
    case Op::SetLocalPtr: {
      const CallCopy Data(Play.Host, Line.Data, Line.DataLength);
      UINTN Size = Line.DataLength;
      const EFI_STATUS Status = Ppi->SetLocalPtr(Token, &Size, Data.Get());
      Out.Status(Status).Text(" size=").Decimal(Size);
      break;
    }
    default:
      return;
  }
  Out.EndLine();
}

// The width a typed getter reads, or 0 for every other line.
UINT32 GetterWidth(Op Code) {
  switch (Code) {
    case Op::GetLocal8:
    case Op::GetLocalBool:
    case Op::Get8:
    case Op::GetBool:
      return 1;
    case Op::GetLocal16:
    case Op::Get16:
      return 2;
    case Op::GetLocal32:
    case Op::Get32:
      return 4;
    case Op::GetLocal64:
    case Op::Get64:
      return 8;
    default:
      return 0;
  }
}

// Whether the host lets Line play (always, without a BeforeLine hook).
bool HostLetsPlay(const CFGDB_SCRIPT_HOST *Host, const ScriptLine &Line) {
  if (Host->BeforeLine == nullptr) {
    return true;
  }
  CFGDB_SCRIPT_READ Read = {};
  Read.Width = GetterWidth(Line.Info->Code);
  Read.External = Line.Info->Table == Through::Standard;
  Read.Guid = Line.HasGuid ? &Line.Guid : nullptr;
  Read.Token = Line.Token;
  return Host->BeforeLine(Host->WatchContext, Line.Number, Read.Width == 0 ? nullptr : &Read) != FALSE;
}

void PlayLine(const Player &Play, const ScriptLine &Line) {
  const CFGDB_SCRIPT_HOST *Host = Play.Host;
  const Through Table = Line.Info->Table;
  if (Table == Through::Simulator) {
    PlayCommand(Play, Line);
    return;
  }
  // Each member line locates its interface anew, as a consumer would.
  const bool UseExtended = Table == Through::Extended || Line.Extended;
  const VOID *Ppi = Host->LocateInterface(Host->Context, UseExtended ? &kExtendedGuid : &kStandardGuid);
  if (Ppi == nullptr) {
    Play.Out->Text("no-interface").EndLine();
    return;
  }
  if (Table == Through::Extended) {
    PlayLocal(Play, Line, static_cast<const PEI_PCD_EXTENDED_PPI *>(Ppi));
  } else if (UseExtended) {
    PlayStandard(Play, Line, static_cast<const PEI_PCD_EXTENDED_PPI *>(Ppi));
  } else {
    PlayStandard(Play, Line, static_cast<const EFI_PEI_PCD_PPI *>(Ppi));
  }
}

}  // namespace
}  // namespace cfgdb::script

extern "C" SET_CALLBACK CfgdbScriptRecorder(const CFGDB_SCRIPT_HOST *Host, UINT32 N) {
  return N >= 1 && N <= cfgdb::script::kRecorderCount ? cfgdb::script::RecorderFor(Host, N) : nullptr;
}

extern "C" VOID CfgdbScriptPlay(const CFGDB_SCRIPT *Script, const CFGDB_SCRIPT_HOST *Host, EFI_STATUS EntryStatus,
                                const CFGDB_SCRIPT_SINK *Out) {
  Writer Transcript(Out);
  Transcript.Text("entry ").Status(EntryStatus).EndLine();

  Player Play;
  Play.Host = Host;
  Play.Out = &Transcript;
  // The working database never moves once made; its length is the image's
  // part and the zeroed tail, as its header gives them.
  Play.Db = Host->FindDatabase(Host->Context);
  Play.DbLength = 0;
  if (Play.Db != nullptr) {
    Play.DbLength = DatabaseLength(Play.Db);
  }

  Player *Outer = ActivePlayer;
  ActivePlayer = &Play;
  for (UINT32 Index = 0; Index < Script->Count; ++Index) {
    if (!HostLetsPlay(Host, Script->Lines[Index])) {
      break;
    }
    PlayLine(Play, Script->Lines[Index]);
  }
  ActivePlayer = Outer;
}

// ---------------------------------------------------------------------------
// Helpers for environments with a PEI services table.

extern "C" const VOID *CfgdbScriptPeiLocateInterface(const EFI_PEI_SERVICES **Services, const EFI_GUID *Guid) {
  VOID *Ppi = nullptr;
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  const EFI_STATUS Status = (*Services)->LocatePpi(Services, Guid, 0, &Descriptor, &Ppi);
  return EFI_ERROR(Status) ? nullptr : Ppi;
}

extern "C" UINT8 *CfgdbScriptPeiFindGuidHobData(const EFI_PEI_SERVICES **Services, const EFI_GUID *Name,
                                                UINT32 *Length) {
  VOID *List = nullptr;
  if (EFI_ERROR((*Services)->GetHobList(Services, &List)) || List == nullptr) {
    return nullptr;
  }
  UINT8 *Hob = FindGuidHobFrom(List, Name);
  if (Hob == nullptr) {
    return nullptr;
  }
  if (Length != nullptr) {
    *Length = GuidHobDataLength(Hob);
  }
  return GuidHobData(Hob);
}
