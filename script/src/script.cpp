// The script parser and player. A script is parsed and validated as a whole
// into the caller's arena before anything runs, so a malformed line can stop
// the run before the first call; the player then walks the parsed lines.
#include <cfgdb/config_database.h>
#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_hob.h>
#include <cfgdb_script/script.h>
#include <cfgdb_script/text.h>
#include <cfgdb_format/database_format.h>
#include <cfgdb_format/guid_hob.h>

// Turns a text script into an array of line records and later replays them against a host, writing
// one transcript. Parsing counts the lines, puts the header and the line array at the front of the
// arena, then fills each record by matching its words against kOps. The check compares callback
// tokens with the host's table and belongs between parsing and playing. Playing sends each record
// to a simulator command, the standard table or the extended table, as its Info says. The records
// stay in the arena, so the arena must outlive the script. During a play, ActivePlayer leads the
// recorder functions to the transcript.
static_assert(sizeof(UINTN) == CALLBACK_SLOT_BYTES, "a callback slot holds one code address");

namespace cfgdb::script {
namespace {

// Rows of kOps are found by name and never indexed by Op, so the order here is free. A new entry
// needs a row in kOps and a case in PlayCommand, PlayStandard or PlayLocal; without the case the
// default branch returns and the line leaves nothing in the transcript.
enum class Op : UINT8 {
  SetSku,
  GetLocal8,
  GetLocal16,
  GetLocal32,
  GetLocal64,
  GetLocalBool,
  GetLocalPtr,
  GetLocalSize,
  Get8,
  Get16,
  Get32,
  Get64,
  GetBool,
  GetPtr,
  GetSize,
  SetLocal8,
  SetLocal16,
  SetLocal32,
  SetLocal64,
  SetLocalBool,
  SetLocalPtr,
  Set8,
  Set16,
  Set32,
  Set64,
  SetBool,
  SetPtr,
  CallbackOnSet,
  CancelCallback,
  GetNextToken,
  GetNextTokenSpace,
  Callback,
  VarSet,
  VarDel,
  Dump,
  Pool,
};

// Which table a line goes through by default; the x. prefix moves a
// standard member to the extended table.
enum class Through : UINT8 { Standard, Extended, Simulator };

// The kind decides how ParseArg reads a word and which field receives it. GuidOrNull, Guid, Hex
// and Name have their own branches; the other kinds are numbers and share one path, with ArgBits
// giving the width.
enum class Arg : UINT8 { Token, Sku, Value8, Value16, Value32, Value64, GuidOrNull, Guid, Hex, Name, Slot, Recorder };

struct OpInfo {
  const CHAR8 *Name;
  Op Code;
  Through Table;
  // Counts the arguments without the member name, so ParseLine expects ArgCount + 1 words: 3 for
  // Get8, which takes a GUID and a token.
  UINT8 ArgCount;
  // Entries past ArgCount are zero, which reads as Arg::Token, so only ArgCount tells which
  // entries are real.
  Arg Args[3];
  const CHAR8 *Usage;  // the arguments as the script writes them
};

// ArgCount, Args and Usage must agree within a row, because the parser trusts the first two and
// prints the third in its word count fault. The Bool setters take Value8, so the parser lets 0 to
// 255 through to them and not just 0 and 1. A row with more than three arguments would need a
// larger Args and a larger Words::kKept.
constexpr OpInfo kOps[] = {
    {"SetSku", Op::SetSku, Through::Standard, 1, {Arg::Sku}, "ID"},
    {"GetLocal8", Op::GetLocal8, Through::Extended, 1, {Arg::Token}, "TOKEN"},
    {"GetLocal16", Op::GetLocal16, Through::Extended, 1, {Arg::Token}, "TOKEN"},
    {"GetLocal32", Op::GetLocal32, Through::Extended, 1, {Arg::Token}, "TOKEN"},
    {"GetLocal64", Op::GetLocal64, Through::Extended, 1, {Arg::Token}, "TOKEN"},
    {"GetLocalBool", Op::GetLocalBool, Through::Extended, 1, {Arg::Token}, "TOKEN"},
    {"GetLocalPtr", Op::GetLocalPtr, Through::Extended, 1, {Arg::Token}, "TOKEN"},
    {"GetLocalSize", Op::GetLocalSize, Through::Extended, 1, {Arg::Token}, "TOKEN"},
    {"Get8", Op::Get8, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN"},
    {"Get16", Op::Get16, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN"},
    {"Get32", Op::Get32, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN"},
    {"Get64", Op::Get64, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN"},
    {"GetBool", Op::GetBool, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN"},
    {"GetPtr", Op::GetPtr, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN"},
    {"GetSize", Op::GetSize, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN"},
    {"SetLocal8", Op::SetLocal8, Through::Extended, 2, {Arg::Token, Arg::Value8}, "TOKEN VALUE"},
    {"SetLocal16", Op::SetLocal16, Through::Extended, 2, {Arg::Token, Arg::Value16}, "TOKEN VALUE"},
    {"SetLocal32", Op::SetLocal32, Through::Extended, 2, {Arg::Token, Arg::Value32}, "TOKEN VALUE"},
    {"SetLocal64", Op::SetLocal64, Through::Extended, 2, {Arg::Token, Arg::Value64}, "TOKEN VALUE"},
    {"SetLocalBool", Op::SetLocalBool, Through::Extended, 2, {Arg::Token, Arg::Value8}, "TOKEN VALUE"},
    {"SetLocalPtr", Op::SetLocalPtr, Through::Extended, 2, {Arg::Token, Arg::Hex}, "TOKEN HEX"},
    {"Set8", Op::Set8, Through::Standard, 3, {Arg::GuidOrNull, Arg::Token, Arg::Value8}, "GUID|null TOKEN VALUE"},
    {"Set16", Op::Set16, Through::Standard, 3, {Arg::GuidOrNull, Arg::Token, Arg::Value16}, "GUID|null TOKEN VALUE"},
    {"Set32", Op::Set32, Through::Standard, 3, {Arg::GuidOrNull, Arg::Token, Arg::Value32}, "GUID|null TOKEN VALUE"},
    {"Set64", Op::Set64, Through::Standard, 3, {Arg::GuidOrNull, Arg::Token, Arg::Value64}, "GUID|null TOKEN VALUE"},
    {"SetBool", Op::SetBool, Through::Standard, 3, {Arg::GuidOrNull, Arg::Token, Arg::Value8}, "GUID|null TOKEN VALUE"},
    {"SetPtr", Op::SetPtr, Through::Standard, 3, {Arg::GuidOrNull, Arg::Token, Arg::Hex}, "GUID|null TOKEN HEX"},
    {"CallbackOnSet", Op::CallbackOnSet, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN"},
    {"CancelCallback", Op::CancelCallback, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN"},
    {"GetNextToken", Op::GetNextToken, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN"},
    {"GetNextTokenSpace", Op::GetNextTokenSpace, Through::Standard, 1, {Arg::GuidOrNull}, "GUID|null"},
    {"callback", Op::Callback, Through::Simulator, 3, {Arg::Token, Arg::Slot, Arg::Recorder}, "TOKEN SLOT N"},
    {"var-set", Op::VarSet, Through::Simulator, 3, {Arg::Guid, Arg::Name, Arg::Hex}, "GUID NAME HEX"},
    {"var-del", Op::VarDel, Through::Simulator, 2, {Arg::Guid, Arg::Name}, "GUID NAME"},
    {"dump", Op::Dump, Through::Simulator, 0, {}, ""},
    {"pool", Op::Pool, Through::Simulator, 0, {}, ""},
};

// Bounds the N of a callback line in the parser and sizes kRecorders. Raising it without adding
// Recorder instances to that array leaves null entries at its end, which a callback line would
// then write as empty slots.
constexpr unsigned kRecorderCount = 8;

}  // namespace

// One parsed script line; only the fields its member or command uses are set.
struct ScriptLine {
  UINT32 Number;
  // Points into the static kOps. ParseLine sets it before it parses the arguments, because
  // ParseArg looks at Info->Code to refuse token 0 on callback lines.
  const OpInfo *Info;
  // True only for a line written with the x. prefix. A line such as GetLocal8 keeps it false
  // although it uses the extended table, so PlayLine looks at both this and Info->Table.
  bool Extended;
  // False both for the word null and for a line that takes no GUID. Guid itself is not cleared by
  // the parser, so this flag says whether it may be read.
  bool HasGuid;
  EFI_GUID Guid;
  UINT32 Token;
  // Holds the SetSku ID as well as the setter values. The parser has already held it to the width
  // of its kind, so the narrowing casts in the player lose nothing.
  UINT64 Value;
  UINT32 Slot;
  UINT32 Recorder;
  UINT8 *Data;
  UINT32 DataLength;
  // A copy in the arena without a terminating zero; use it only together with NameLength.
  CHAR8 *Name;
  UINT32 NameLength;
};

}  // namespace cfgdb::script

// Lives at the front of the caller's arena, followed by the line array and then the names and data
// of the lines. Nothing in it points into the script text, so the text may go once parsing is
// done. Name is the caller's own pointer, not a copy, and must stay valid for as long as the check
// may report faults.
struct CFGDB_SCRIPT {
  const CHAR8 *Name;
  cfgdb::script::ScriptLine *Lines;
  UINT32 Count;
};

namespace cfgdb::script {
namespace {

// Counting the carriage return as blank keeps it out of the last word of a line that ends in CR
// LF. The line feed is not needed here because ForEachLine has already cut the text there.
bool IsBlank(CHAR8 Character) { return Character == ' ' || Character == '\t' || Character == '\r'; }

// Hands out pieces of the caller's arena, each aligned for any field.
class Arena {
 public:
  Arena(VOID *Start, UINTN Bytes) : Next_(static_cast<UINT8 *>(Start)), Left_(Bytes) {
    // Moves the start up to the next multiple of 8. A start that lies 3 past such a multiple skips
    // 5 bytes, and those bytes are lost from the space that is left.
    const UINTN Misalign = reinterpret_cast<UINTN>(Next_) % 8;
    const UINTN Skip = Misalign == 0 ? 0 : 8 - Misalign;
    // A null start or an arena smaller than the skip leaves no room at all, so the Take for the
    // script header fails and the parser reports that the script does not fit.
    if (Next_ == nullptr || Skip > Left_) {
      Left_ = 0;
    } else {
      Next_ += Skip;
      Left_ -= Skip;
    }
  }

  // Pieces are handed out front to back and cannot be given back one by one. The memory is not
  // cleared, so the caller must set every field it will read.
  VOID *Take(UINTN Bytes) {
    // Rounding the size up to a multiple of 8 keeps the next piece aligned: 13 becomes 20, and
    // clearing the low three bits gives 16. A size close to the largest UINTN wraps to a small
    // number, which the Rounded < Bytes test below catches.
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

// The words of one line, comment removed.
struct Words {
  static constexpr unsigned kKept = 5;  // enough for the longest line and one word more
  Span Word[kKept];
  // Counts the words beyond kKept too, so that the fault for a line with too many words gives the
  // true number. Word entries at or past Count are unset, and there are none past kKept, so check
  // Count before indexing.
  UINTN Count;
};

// Cuts a line into spans that point into the script text. A # ends the line even in the middle of
// a word: "Get8 null 5#x" gives the three words Get8, null and 5. There is no quoting, so an
// argument can hold neither a blank nor a #. An empty or comment-only line gives a Count of 0.
Words SplitLine(Span Line) {
  Words Result;
  Result.Count = 0;
  UINTN Index = 0;
  while (Index < Line.Length && Line.Data[Index] != '#') {
    if (IsBlank(Line.Data[Index])) {
      ++Index;
      continue;
    }
    const UINTN Start = Index;
    while (Index < Line.Length && Line.Data[Index] != '#' && !IsBlank(Line.Data[Index])) {
      ++Index;
    }
    if (Result.Count < Words::kKept) {
      Result.Word[Result.Count] = {Line.Data + Start, Index - Start};
    }
    ++Result.Count;
  }
  return Result;
}

// Looks a word up in kOps, taking off an x. prefix first: "x.Get8" finds the Get8 row and sets
// *Extended. *Extended means something only when a row is returned, since a refused "x.dump" also
// leaves it true.
const OpInfo *FindOp(Span Word, bool *Extended) {
  *Extended = false;
  Span Name = Word;
  // The length must be more than 2, so a bare "x." is not stripped to an empty name but looked up
  // as it stands.
  if (Name.Length > 2 && Name.Data[0] == 'x' && Name.Data[1] == '.') {
    Name = {Name.Data + 2, Name.Length - 2};
    *Extended = true;
  }
  for (const OpInfo &Info : kOps) {
    if (Name.Equals(Info.Name)) {
      // Only members of the standard table have a second way in.
      if (*Extended && Info.Table != Through::Standard) {
        return nullptr;
      }
      return &Info;
    }
  }
  return nullptr;
}

// The names match the words in the Usage strings, so a fault names an argument the same way as the
// usage does.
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

// The default of 32 bits covers tokens, SKU IDs, slots, recorders and Value32. ParseArg stores the
// first, third and fourth of these in UINT32 fields, and this width is what keeps those casts from
// losing bits.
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

// Reports one fault of one line: "NAME:LINE: " and the fault follow.
class Reporter {
 public:
  Reporter(const CFGDB_SCRIPT_SINK *Sink, const CHAR8 *Name) : Out_(Sink), Name_(Name) {}

  // Counts the fault at once and returns the writer in the middle of a line; the caller adds the
  // fault text and must finish with EndLine. The count is what later makes CfgdbScriptParse or
  // CfgdbScriptCheck answer failure.
  Writer &Begin(UINT32 Line) {
    ++Faults_;
    return Out_.Text(Name_).Char(':').Decimal(Line).Text(": ");
  }
  Writer &BeginWhole() {
    ++Faults_;
    return Out_.Text(Name_).Text(": ");
  }
  UINTN Faults() const { return Faults_; }

 private:
  Writer Out_;
  const CHAR8 *Name_;
  UINTN Faults_ = 0;
};

// Fault means the line was reported and parsing goes on with the next one, so one run shows the
// faults of many lines. NoRoom is not reported where it arises; it stops the parse, and
// CfgdbScriptParse writes a single fault for the whole script.
enum class ParseResult { Ok, Fault, NoRoom };

// Parses one argument word into Line; a fault is reported and answered.
ParseResult ParseArg(Arg Kind, Span Word, ScriptLine *Line, Arena *Space, Reporter *Report) {
  switch (Kind) {
    case Arg::GuidOrNull:
      // Only members that allow a missing GUID accept null. For the Guid kind, used by var-set and
      // var-del, the same word goes to ParseGuid like any other.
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
      // This first call has no output buffer and only checks and measures the word. A bad word
      // therefore takes nothing from the arena, and the second call below fills a piece of exactly
      // the measured length.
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
        // Accepts the printable ASCII characters without the space, 0x21 to 0x7E. The whole word
        // is checked before any arena space is taken for it.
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
  // A Max of 0 stands for no limit beyond the bit width, so a kind whose only allowed value is 0
  // could not be expressed this way. For a recorder Max is 8: N 8 passes, and N 9 is refused with
  // "0 to 8".
  UINT64 Max = 0;
  if (Kind == Arg::Slot) {
    Max = CALLBACK_SLOTS_PER_TOKEN - 1;
  } else if (Kind == Arg::Recorder) {
    // The limit itself is allowed because 0 is a valid N too: it picks the null entry of
    // kRecorders and so empties a slot.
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
      // Only callback lines refuse token 0 here. The members accept it, so a script can see how
      // the module answers it.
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
    // Looks the name up again without its prefix, only to improve the message. "x.GetLocal8" gets
    // the hint because GetLocal8 exists, while "x.Nothing" is reported as plainly unknown.
    if (Found.Word[0].Length > 2 && Found.Word[0].Data[0] == 'x' && Found.Word[0].Data[1] == '.' &&
        FindOp({Found.Word[0].Data + 2, Found.Word[0].Length - 2}, &Ignored) != nullptr) {
      Out.Text(" (x. goes only before a member of the standard table)");
    }
    Out.EndLine();
    return ParseResult::Fault;
  }
  Line->Info = Info;
  Line->Extended = Extended;
  // This test must come before the argument loop: it guarantees that the words the loop reads were
  // set, and that none of them lies past the kept ones.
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
    // Stops at the first bad argument, so a line reports at most one fault.
    if (Result != ParseResult::Ok) {
      return Result;
    }
  }
  return ParseResult::Ok;
}

// Calls Visit(line span, line number) for every line of Text.
template <typename Visitor>
void ForEachLine(const CHAR8 *Text, UINTN Length, Visitor &&Visit) {
  // Lines are numbered from 1 and empty ones count, so the numbers match what an editor shows.
  // "a", an empty line and "b" are visited as 1, 2 and 3. A line feed at the very end of the text
  // adds no further empty line.
  UINTN Start = 0;
  UINT32 Number = 1;
  while (Start < Length) {
    UINTN End = Start;
    while (End < Length && Text[End] != '\n') {
      ++End;
    }
    // A visitor that returns false ends the walk; the parser uses this when the arena runs out.
    if (!Visit(Span{Text + Start, End - Start}, Number)) {
      return;
    }
    Start = End + 1;
    ++Number;
  }
}

}  // namespace
}  // namespace cfgdb::script

using namespace cfgdb::script;

// Gives an upper bound rather than the exact need, so a caller can size the arena from the text
// length alone, before parsing.
extern "C" UINTN CfgdbScriptArenaBytes(UINTN TextLength) {
  // A line with content has at least one character and its line end, so
  // there are at most half as many of them as bytes, plus a last one without
  // a line end; names and data take at most the bytes of their words.
  // A text too long for the bound to be counted answers the largest size,
  // which no arena has, so that the parser reports it as not fitting.
  const UINTN MaxLines = TextLength / 2 + 1;
  // The 16 covers rounding: a line takes at most two pieces from the arena, the name and data of
  // var-set, and each can lose up to 7 bytes to the multiple of 8.
  const UINTN PerLine = sizeof(ScriptLine) + 16;
  const UINTN Most = ~static_cast<UINTN>(0);
  // TextLength is less than twice MaxLines, so PerLine + 2 bytes per line also covers the
  // TextLength term of the sum below. Dividing instead of multiplying keeps the test itself from
  // overflowing.
  if (MaxLines > (Most - sizeof(CFGDB_SCRIPT) - 16) / (PerLine + 2)) {
    return Most;
  }
  // The last 16 bytes cover the skip to an aligned start, up to 7 bytes, and the rounding of the
  // header and the line array.
  return sizeof(CFGDB_SCRIPT) + MaxLines * PerLine + TextLength + 16;
}

// Returns the script only when every line parsed; otherwise it reports to Errors and returns null.
// The result lies inside the caller's arena, so there is nothing to free apart from the arena
// itself.
extern "C" const CFGDB_SCRIPT *CfgdbScriptParse(const CHAR8 *Text, UINTN Length, const CHAR8 *Name, VOID *ArenaStart,
                                                UINTN ArenaBytes, const CFGDB_SCRIPT_SINK *Errors) {
  Reporter Report(Errors, Name);
  Arena Space(ArenaStart, ArenaBytes);

  // First pass: count the lines with content, so that the line array can
  // take the front of the arena.
  UINT32 Count = 0;
  // Uses the same SplitLine test as the second pass, so that pass fills exactly Count entries and
  // cannot run past the array.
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
  auto *Lines = Countable ? static_cast<ScriptLine *>(Space.Take(static_cast<UINTN>(Count) * sizeof(ScriptLine))) : nullptr;
  // Lines is tested only when there are lines: a script of nothing but comments is valid and gives
  // a Count of 0.
  if (Script == nullptr || (Count != 0 && Lines == nullptr)) {
    Report.BeginWhole().Text("the script does not fit the player's arena of ").Decimal(ArenaBytes).Text(" bytes").EndLine();
    return nullptr;
  }

  UINT32 Next = 0;
  bool NoRoom = false;
  ForEachLine(Text, Length, [&](Span Text, UINT32 Number) {
    const Words Found = SplitLine(Text);
    if (Found.Count == 0) {
      return true;
    }
    ScriptLine *Line = &Lines[Next++];
    // Arena memory is raw, so the fields are set one by one before parsing. A line that lacks an
    // argument then holds zero or null there, not leftover bytes.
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
    // A Fault needs no handling here because the reporter has counted it, and the Faults test
    // after the loop turns it into a null result.
    if (ParseLine(Found, Line, &Space, &Report) == ParseResult::NoRoom) {
      NoRoom = true;
      return false;
    }
    return true;
  });
  if (NoRoom) {
    Report.BeginWhole().Text("the script does not fit the player's arena of ").Decimal(ArenaBytes).Text(" bytes").EndLine();
    return nullptr;
  }
  if (Report.Faults() != 0) {
    return nullptr;
  }
  Script->Name = Name;
  Script->Lines = Lines;
  Script->Count = Count;
  return Script;
}

// Finds callback lines whose token has no row in the host's table, which the parser cannot know.
// It needs the table as it will be during the play, so call it after the host has set the table up
// and before CfgdbScriptPlay.
extern "C" BOOLEAN CfgdbScriptCheck(const CFGDB_SCRIPT *Script, const CFGDB_SCRIPT_HOST *Host,
                                    const CFGDB_SCRIPT_SINK *Errors) {
  Reporter Report(Errors, Script->Name);
  UINT32 TableLength = 0;
  const UINT8 *Table = Host->FindCallbackTable(Host->Context, &TableLength);
  if (Table == nullptr) {
    // Every callback line then answers no-table; none of them is wrong.
    return TRUE;
  }
  // The division drops an incomplete row at the end of the table. With 3 whole rows, tokens 1 to 3
  // pass and token 4 is a fault.
  const UINT32 Rows = TableLength / CALLBACK_ROW_BYTES;
  for (UINT32 Index = 0; Index < Script->Count; ++Index) {
    const ScriptLine &Line = Script->Lines[Index];
    if (Line.Info->Code == Op::Callback && (Line.Token == 0 || Line.Token > Rows)) {
      Writer &Out = Report.Begin(Line.Number).Text("TOKEN ").Decimal(Line.Token).Text(" has no row in the callback table");
      if (Rows == 0) {
        Out.Text(" (the table has no rows)");
      } else {
        Out.Text(" (tokens 1 to ").Decimal(Rows).Char(')');
      }
      Out.EndLine();
    }
  }
  return Report.Faults() == 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Playing.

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
  // Null when the host finds no database. A dump line then writes no bytes, and WriteAddress
  // prints addresses as absolute.
  const UINT8 *Db;
  UINT64 DbLength;
};

// Null except while CfgdbScriptPlay runs its lines. A callback that arrives outside a play finds
// null here and writes nothing.
Player *ActivePlayer = nullptr;

// The callback signature has no room for a context, so the number is built into the function. Each
// N gives a separate function with its own address, and that is how the transcript can tell which
// registered callback ran.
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
  // With null data the reported size is still printed above, but no byte is read.
  Out.Bytes(static_cast<const UINT8 *>(Data), Data == nullptr ? 0 : Size).EndLine();
}

// Index 0 is the empty slot.
const SET_CALLBACK kRecorders[kRecorderCount + 1] = {
    nullptr,     Recorder<1>, Recorder<2>, Recorder<3>, Recorder<4>,
    Recorder<5>, Recorder<6>, Recorder<7>, Recorder<8>,
};

// Writes an address as the transcript shows it.
void WriteAddress(const Player &Play, const VOID *Address) {
  // Addresses inside the database print as offsets, so the transcript does not depend on where the
  // database was placed. With the database at 0x1000 and a length of 0x200, 0x1010 prints as
  // db+0x10, while 0x1200 is already past the end and prints as absolute.
  const UINT8 *Byte = static_cast<const UINT8 *>(Address);
  if (Address == nullptr) {
    Play.Out->Text("null");
  } else if (Play.Db != nullptr && Byte >= Play.Db && static_cast<UINT64>(Byte - Play.Db) < Play.DbLength) {
    Play.Out->Text("db+0x").Hex(static_cast<UINT64>(Byte - Play.Db), 1);
  } else {
    Play.Out->Text("0x").Hex(reinterpret_cast<UINTN>(Address), 8);
  }
}

// Data handed to one call: a buffer of exactly its length from the host when
// it offers one, otherwise the parsed script's own bytes.
class CallCopy {
 public:
  CallCopy(const CFGDB_SCRIPT_HOST *Host, const VOID *Source, UINT32 Length) : Host_(Host) {
    // Both hooks must be there, since a buffer that could not be released must not be taken.
    if (Host->AllocateCallBuffer != nullptr && Host->ReleaseCallBuffer != nullptr) {
      Buffer_ = Host->AllocateCallBuffer(Host->Context, Length);
    }
    // Reached without the hooks and also when the host returns null. The member then gets the
    // script's own bytes, and Owned_ is cleared so that the destructor does not hand arena memory
    // to the host.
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
  // Two copies of one object would release the same buffer twice.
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
  // Without a GUID the answer is null whatever Copy_ holds. Otherwise the pointer is good only
  // while this object lives, and it stays the same across calls, which GetNextTokenSpace relies
  // on.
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
      // A slot is a 32-bit code address, which the assertion at the top ties to the size of UINTN.
      // The index stays within kRecorders because the parser limits N to 8, and N 0 writes null.
      WriteU32(Table + At, U32FromAddress(reinterpret_cast<const VOID *>(kRecorders[Line.Recorder])));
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
      // Reads the database as it is at this moment, so a dump after a setter shows what the setter
      // changed there.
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
  // Lives until the end of this method, so the GUID buffer is still held while the results below
  // are compared and printed.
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
      // The member returns before Status writes anything, so cb lines written during the call
      // stand complete above the result of this line. The other setters work the same way.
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
      // Size goes in as the data length and is printed as the member left it. The call is kept
      // apart from the output chain so that Size is read after the member has had its chance to
      // change it.
      const EFI_STATUS Status = Ppi->SetPtr(Guid.Get(), Token, &Size, Data.Get());
      Out.Status(Status).Text(" size=").Decimal(Size);
      break;
    }
    case Op::CallbackOnSet:
      // Always registers recorder 1, and CancelCallback passes the same function, so the two lines
      // form a pair. The other recorders are reached only through callback lines.
      Out.Status(Ppi->CallbackOnSet(Guid.Get(), Token, kRecorders[1]));
      break;
    case Op::CancelCallback:
      Out.Status(Ppi->CancelCallback(Guid.Get(), Token, kRecorders[1]));
      break;
    case Op::GetNextToken: {
      // Serves as input and output: it starts as the token of the line and is printed after the
      // call, even when the status is an error.
      UINTN Next = Token;
      const EFI_STATUS Status = Ppi->GetNextToken(Guid.Get(), &Next);
      Out.Status(Status).Char(' ').Decimal(Next);
      break;
    }
    case Op::GetNextTokenSpace: {
      const EFI_GUID *Cursor = Guid.Get();
      const EFI_STATUS Status = Ppi->GetNextTokenSpace(&Cursor);
      Out.Status(Status).Char(' ');
      // An unchanged cursor still points at the GUID passed in, whose address depends on the
      // host's buffers, so a fixed word is printed for it. A null cursor goes to WriteAddress and
      // prints as null.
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
  // These members take a token but no GUID, so no GuidArg is built. Output follows the same forms
  // as PlayStandard: padded hex for values, a status for setters, and status and size for the
  // pointer setter.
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

// Picks the table and then the method. Get8 goes to the standard table, x.Get8 to the same member
// of the extended table, and GetLocal8 to PlayLocal. The GUID passed to LocateInterface and the
// cast below must name the same table, since the pointer carries no type.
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
    // A missing interface is an answer in the transcript and does not end the play; the next
    // member line asks the host again.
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

// Runs the lines in order and goes on after error statuses, which are simply written down. Script
// must be a result of CfgdbScriptParse that is not null, as it is used without a test.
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

  // Keeps the play that was active before, so that a play started from within another one gives
  // the recorders back to the outer transcript when it ends. The reset also matters without
  // nesting: Play and Transcript live on this stack frame, and the pointer must not outlast them.
  Player *Outer = ActivePlayer;
  ActivePlayer = &Play;
  for (UINT32 Index = 0; Index < Script->Count; ++Index) {
    PlayLine(Play, Script->Lines[Index]);
  }
  ActivePlayer = Outer;
}

// ---------------------------------------------------------------------------
// Helpers for environments with a PEI services table.

extern "C" const VOID *CfgdbScriptPeiLocateInterface(const EFI_PEI_SERVICES **Services, const EFI_GUID *Guid) {
  VOID *Ppi = nullptr;
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  // Instance 0 asks for the first interface installed under the GUID. The descriptor is required
  // by the call but not used here.
  const EFI_STATUS Status = (*Services)->LocatePpi(Services, Guid, 0, &Descriptor, &Ppi);
  return EFI_ERROR(Status) ? nullptr : Ppi;
}

// Returns a pointer to the data inside the HOB itself, not a copy, so writes through it change the
// HOB. Length is set only on success and may be null if the caller does not need it.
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
