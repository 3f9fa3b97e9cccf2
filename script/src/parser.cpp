// The script parser. A script is parsed and validated as a whole into the
// caller's arena before anything runs, so a malformed line can stop the run
// before the first call.
#include <cfgdb/config_database.h>
#include <cfgdb_script/lines.h>
#include <cfgdb_script/operations.h>
#include <cfgdb_script/script.h>
#include <cfgdb_script/text.h>

#include "parsed_script.h"

namespace cfgdb::script {
namespace {

// Hands out pieces of the caller's arena, each aligned for any field.
class Arena {
 public:
  Arena(VOID *Start, UINTN Bytes) : Next_(static_cast<UINT8 *>(Start)), Left_(Bytes) {
    const UINTN Misalign = reinterpret_cast<UINTN>(Next_) % 8;
    const UINTN Skip = Misalign == 0 ? 0 : 8 - Misalign;
    if (Next_ == nullptr || Skip > Left_) {
      Left_ = 0;
    } else {
      Next_ += Skip;
      Left_ -= Skip;
    }
  }

  VOID *Take(UINTN Bytes) {
    const UINTN Rounded = (Bytes + 7) & ~static_cast<UINTN>(7);
    if (Rounded < Bytes || Rounded > Left_) {
      return nullptr;
    }
    UINT8 *Piece = Next_;
    Next_ += Rounded;
    Left_ -= Rounded;
    return Piece;
  }

 private:
  UINT8 *Next_;
  UINTN Left_;
};

const CHAR8 *ArgName(Arg Kind) {
  switch (Kind) {
    case Arg::Token:
      return "TOKEN";
    case Arg::Sku:
      return "ID";
    case Arg::Value8:
    case Arg::Value16:
    case Arg::Value32:
    case Arg::Value64:
      return "VALUE";
    case Arg::GuidOrNull:
    case Arg::Guid:
      return "GUID";
    case Arg::Hex:
      return "HEX";
    case Arg::Name:
      return "NAME";
    case Arg::Slot:
      return "SLOT";
    case Arg::Recorder:
      return "N";
  }
  return "";
}

unsigned ArgBits(Arg Kind) {
  switch (Kind) {
    case Arg::Value8:
      return 8;
    case Arg::Value16:
      return 16;
    case Arg::Value64:
      return 64;
    default:
      return 32;
  }
}

enum class ParseResult { Ok, Fault, NoRoom };

// Parses one argument word into Line; a fault is reported and answered.
ParseResult ParseArg(Arg Kind, Span Word, ScriptLine *Line, Arena *Space, Reporter *Report) {
  switch (Kind) {
    case Arg::GuidOrNull:
      if (Word.Equals("null")) {
        Line->HasGuid = false;
        return ParseResult::Ok;
      }
      [[fallthrough]];
    case Arg::Guid:
      if (!ParseGuid(Word, &Line->Guid)) {
        Report->Begin(Line->Number).Text("GUID ").Quoted(Word).Text(" is not a GUID").EndLine();
        return ParseResult::Fault;
      }
      Line->HasGuid = true;
      return ParseResult::Ok;
    case Arg::Hex: {
      UINTN Length = 0;
      const HexFault Fault = ParseHex(Word, nullptr, &Length);
      if (Fault != HexFault::None) {
        Report->Begin(Line->Number)
            .Text("HEX ")
            .Quoted(Word)
            .Text(Fault == HexFault::OddLength ? " has an odd number of digits" : " is not hex digits")
            .EndLine();
        return ParseResult::Fault;
      }
      if (Length > 0xFFFFFFFFu) {
        return ParseResult::NoRoom;
      }
      Line->Data = static_cast<UINT8 *>(Space->Take(Length));
      if (Line->Data == nullptr) {
        return ParseResult::NoRoom;
      }
      ParseHex(Word, Line->Data, &Length);
      Line->DataLength = static_cast<UINT32>(Length);
      return ParseResult::Ok;
    }
    case Arg::Name: {
      for (UINTN Index = 0; Index < Word.Length; ++Index) {
        const UINT8 Byte = static_cast<UINT8>(Word.Data[Index]);
        if (Byte < 0x21 || Byte > 0x7E) {
          Report->Begin(Line->Number).Text("NAME ").Quoted(Word).Text(" is not printable ASCII").EndLine();
          return ParseResult::Fault;
        }
      }
      Line->Name = static_cast<CHAR8 *>(Space->Take(Word.Length));
      if (Line->Name == nullptr) {
        return ParseResult::NoRoom;
      }
      for (UINTN Index = 0; Index < Word.Length; ++Index) {
        Line->Name[Index] = Word.Data[Index];
      }
      Line->NameLength = static_cast<UINT32>(Word.Length);
      return ParseResult::Ok;
    }
    default:
      break;
  }

  // The numeric arguments.
  const unsigned Bits = ArgBits(Kind);
  UINT64 Value = 0;
  const NumberFault Fault = ParseNumber(Word, Bits, &Value);
  if (Fault == NumberFault::NotANumber) {
    Report->Begin(Line->Number).Text(ArgName(Kind)).Char(' ').Quoted(Word).Text(" is not a number").EndLine();
    return ParseResult::Fault;
  }
  UINT64 Max = 0;
  if (Kind == Arg::Slot) {
    Max = CALLBACK_SLOTS_PER_TOKEN - 1;
  } else if (Kind == Arg::Recorder) {
    Max = kRecorderCount;
  }
  if (Fault == NumberFault::OutOfRange || (Max != 0 && Value > Max)) {
    Writer &Out = Report->Begin(Line->Number).Text(ArgName(Kind)).Char(' ').Quoted(Word).Text(" is out of range (");
    if (Max != 0) {
      Out.Text("0 to ").Decimal(Max);
    } else {
      Out.Decimal(Bits).Text(" bits");
    }
    Out.Char(')').EndLine();
    return ParseResult::Fault;
  }
  switch (Kind) {
    case Arg::Token:
      if (Line->Info->Code == Op::Callback && Value == 0) {
        Report->Begin(Line->Number).Text("TOKEN 0 names no token; callback rows start at token 1").EndLine();
        return ParseResult::Fault;
      }
      Line->Token = static_cast<UINT32>(Value);
      break;
    case Arg::Slot:
      Line->Slot = static_cast<UINT32>(Value);
      break;
    case Arg::Recorder:
      Line->Recorder = static_cast<UINT32>(Value);
      break;
    default:
      Line->Value = Value;
      break;
  }
  return ParseResult::Ok;
}

// Parses one line with content; answers Fault after reporting it.
ParseResult ParseLine(const Words &Found, ScriptLine *Line, Arena *Space, Reporter *Report) {
  bool Extended = false;
  const OpInfo *Info = FindOp(Found.Word[0], &Extended);
  if (Info == nullptr) {
    Writer &Out = Report->Begin(Line->Number).Text("unknown member or command ").Quoted(Found.Word[0]);
    bool Ignored = false;
    if (Found.Word[0].Length > 2 && Found.Word[0].Data[0] == 'x' && Found.Word[0].Data[1] == '.' &&
        FindOp({Found.Word[0].Data + 2, Found.Word[0].Length - 2}, &Ignored) != nullptr) {
      Out.Text(" (x. goes only before a member of the standard table)");
    }
    Out.EndLine();
    return ParseResult::Fault;
  }
  Line->Info = Info;
  Line->Extended = Extended;
  if (Found.Count != static_cast<UINTN>(Info->ArgCount) + 1) {
    Writer &Out = Report->Begin(Line->Number).Text("wrong number of words: ").Text(Info->Name);
    if (Info->ArgCount == 0) {
      Out.Text(" takes no arguments");
    } else {
      Out.Text(" takes ").Text(Info->Usage);
    }
    Out.Text(", the line has ").Decimal(Found.Count - 1).Text(Found.Count == 2 ? " argument" : " arguments").EndLine();
    return ParseResult::Fault;
  }
  for (unsigned Index = 0; Index < Info->ArgCount; ++Index) {
    const ParseResult Result = ParseArg(Info->Args[Index], Found.Word[Index + 1], Line, Space, Report);
    if (Result != ParseResult::Ok) {
      return Result;
    }
  }
  return ParseResult::Ok;
}

}  // namespace
}  // namespace cfgdb::script

using namespace cfgdb::script;

extern "C" UINTN CfgdbScriptArenaBytes(UINTN TextLength) {
  // A line with content has at least one character and its line end, so
  // there are at most half as many of them as bytes, plus a last one without
  // a line end; names and data take at most the bytes of their words.
  // A text too long for the bound to be counted answers the largest size,
  // which no arena has, so that the parser reports it as not fitting.
  const UINTN MaxLines = TextLength / 2 + 1;
  const UINTN PerLine = sizeof(ScriptLine) + 16;
  const UINTN Most = ~static_cast<UINTN>(0);
  if (MaxLines > (Most - sizeof(CFGDB_SCRIPT) - 16) / (PerLine + 2)) {
    return Most;
  }
  return sizeof(CFGDB_SCRIPT) + MaxLines * PerLine + TextLength + 16;
}

extern "C" const CFGDB_SCRIPT *CfgdbScriptParse(const CHAR8 *Text, UINTN Length, const CHAR8 *Name, VOID *ArenaStart,
                                                UINTN ArenaBytes, const CFGDB_SCRIPT_SINK *Errors) {
  Reporter Report(Errors, Name);
  Arena Space(ArenaStart, ArenaBytes);

  // First pass: count the lines with content, so that the line array can
  // take the front of the arena.
  UINT32 Count = 0;
  ForEachLine(Text, Length, [&](Span Line, UINT32) {
    if (SplitLine(Line).Count != 0) {
      ++Count;
    }
    return true;
  });

  // The count is checked before it is multiplied, so that the line array
  // can never come out smaller than the lines.
  const bool Countable = Count <= ~static_cast<UINTN>(0) / sizeof(ScriptLine);
  auto *Script = static_cast<CFGDB_SCRIPT *>(Space.Take(sizeof(CFGDB_SCRIPT)));
  auto *Lines =
      Countable ? static_cast<ScriptLine *>(Space.Take(static_cast<UINTN>(Count) * sizeof(ScriptLine))) : nullptr;
  const auto ArenaTooSmall = [&]() -> const CFGDB_SCRIPT * {
    Report.BeginWhole()
        .Text("the script does not fit the player's arena of ")
        .Decimal(ArenaBytes)
        .Text(" bytes")
        .EndLine();
    return nullptr;
  };
  if (Script == nullptr || (Count != 0 && Lines == nullptr)) {
    return ArenaTooSmall();
  }

  UINT32 Next = 0;
  bool NoRoom = false;
  ForEachLine(Text, Length, [&](Span Text, UINT32 Number) {
    const Words Found = SplitLine(Text);
    if (Found.Count == 0) {
      return true;
    }
    ScriptLine *Line = &Lines[Next++];
    Line->Number = Number;
    Line->Info = nullptr;
    Line->Extended = false;
    Line->HasGuid = false;
    Line->Token = 0;
    Line->Value = 0;
    Line->Slot = 0;
    Line->Recorder = 0;
    Line->Data = nullptr;
    Line->DataLength = 0;
    Line->Name = nullptr;
    Line->NameLength = 0;
    if (ParseLine(Found, Line, &Space, &Report) == ParseResult::NoRoom) {
      NoRoom = true;
      return false;
    }
    return true;
  });
  if (NoRoom) {
    return ArenaTooSmall();
  }
  if (Report.Faults() != 0) {
    Report.ReportHidden();
    return nullptr;
  }
  Script->Name = Name;
  Script->Lines = Lines;
  Script->Count = Count;
  return Script;
}
