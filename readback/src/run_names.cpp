/*
 * Turns the names a user writes for token spaces and tokens into the GUIDs, numbers, addresses and
 * bytes behind them, so that later stages need no name table. Names are looked up in the Board,
 * and what they stand for is read from its image through an ImageView. NameScript, NameVariables
 * and NameFixed change just the words that are names and copy other text through, while
 * VariablesOfTokens builds new variable text from token assignments. Inputs are handled in order,
 * and the first name that cannot be resolved ends the call with an error quoting it.
 */
#include "cfgdb_readback/run_names.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/guid_string.h>
#include <cfgdb_imagecheck/check_image.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "cfgdb_readback/set_values.h"
#include "image_reads.h"
#include "imagebuilder/names.h"

namespace cfgdb::readback {
namespace {

using check::ImageView;

// Whether a word where a GUID goes names a space: "null" stands for no GUID.
bool IsSpaceName(const std::string &Word) { return Word != "null" && image::IsNameWord(Word); }

// The GUID-table index a space name stands for.
std::optional<std::uint32_t> SpaceIndex(const Board &Named, const std::string &Name) {
  // GuidNames is keyed by index, so finding a name takes a walk; if two indexes share a name, the
  // first one met wins.
  for (const auto &[Index, Each] : Named.GuidNames) {
    if (Each == Name) {
      return Index;
    }
  }
  return std::nullopt;
}

// Goes from name to table index to GUID text. An unknown name and an index for which the view has
// no GUID both give nullopt, so callers report the two cases alike.
std::optional<std::string> SpaceGuid(const Board &Named, const ImageView &View, const std::string &Name) {
  const std::optional<std::uint32_t> Index = SpaceIndex(Named, Name);
  const std::optional<GuidBytes> Guid = Index ? View.Guid(*Index) : std::nullopt;
  return Guid ? std::optional<std::string>(format::GuidString(Guid->data())) : std::nullopt;
}

// The external number of token Local in the space whose GUID text is Guid.
std::optional<std::uint32_t> ExternalNumber(const ImageView &View, const std::string &Guid, std::uint32_t Local) {
  const std::optional<EFI_GUID> Wanted = format::ParseGuidString(Guid);
  if (!Wanted) {
    return std::nullopt;
  }
  // Entries are matched by GUID bytes, not by table index, because the caller may have written the
  // GUID out instead of naming a space. The first entry with the same GUID and local number wins.
  for (const MapEntry &Entry : ExternalMap(View)) {
    const std::optional<GuidBytes> SpaceGuid = View.Guid(Entry.Space);
    if (Entry.Local == Local && SpaceGuid && std::memcmp(SpaceGuid->data(), &*Wanted, sizeof(EFI_GUID)) == 0) {
      return Entry.External;
    }
  }
  return std::nullopt;
}

// Which words of a script line name a GUID and which a token.
struct LineShape {
  int Guid = -1;           // word index of a GUID, if any
  int Token = -1;          // word index of a token
  bool Qualified = false;  // the token is numbered in the GUID's space
};

// The order of the tests matters, since the general Get and Set prefixes near the end would also
// catch GetLocal, SetLocal, GetNextTokenSpace and SetSku. For example, "x.SetSku" loses its "x."
// and matches SetSku exactly, so none of its words is looked up. An operation that matches nothing
// gets the default shape and its line stays as written.
LineShape ShapeOf(std::string Operation) {
  if (Operation.rfind("x.", 0) == 0) {
    Operation.erase(0, 2);
  }
  if (Operation.rfind("GetLocal", 0) == 0 || Operation.rfind("SetLocal", 0) == 0 || Operation == "callback") {
    return {-1, 1, false};
  }
  if (Operation == "GetNextTokenSpace" || Operation == "var-set" || Operation == "var-del") {
    return {1, -1, false};
  }
  if (Operation == "SetSku") {
    return {};
  }
  if (Operation.rfind("Get", 0) == 0 || Operation.rfind("Set", 0) == 0 || Operation == "CallbackOnSet" ||
      Operation == "CancelCallback") {
    return {1, 2, true};
  }
  return {};
}

// A word is kept as its byte range in the line, so that a replacement can be spliced in without
// disturbing the spacing around it.
struct Word {
  std::size_t Start;
  std::size_t Length;
};

ErrorOr<std::string> NameLine(const Board &Named, const ImageView &View, const std::string &Line,
                              const std::string &Where) {
  // The first '#' ends the words wherever it stands, even in the middle of one.
  const std::size_t Comment = Line.find('#');
  const std::size_t End = Comment == std::string::npos ? Line.size() : Comment;
  std::vector<Word> Words;
  for (std::size_t At = 0; At < End;) {
    if (Line[At] == ' ' || Line[At] == '\t' || Line[At] == '\r') {
      ++At;
      continue;
    }
    std::size_t Stop = At;
    while (Stop < End && Line[Stop] != ' ' && Line[Stop] != '\t' && Line[Stop] != '\r') {
      ++Stop;
    }
    Words.push_back({At, Stop - At});
    At = Stop;
  }
  if (Words.empty()) {
    return Line;
  }
  std::vector<std::string> Text;
  for (const Word &Each : Words) {
    Text.push_back(Line.substr(Each.Start, Each.Length));
  }
  const LineShape Shape = ShapeOf(Text[0]);
  // Word 0 is the operation, so an index must be above 0 to count. A line too short to hold the
  // expected word passes through unchanged here, as does a word that is no name, such as "null".
  if (Shape.Guid > 0 && Shape.Guid < static_cast<int>(Text.size()) && IsSpaceName(Text[Shape.Guid])) {
    const std::optional<std::string> Guid = SpaceGuid(Named, View, Text[Shape.Guid]);
    if (!Guid) {
      return Error{fmt::format("{}: no token space named '{}'", Where, Text[Shape.Guid])};
    }
    Text[Shape.Guid] = *Guid;
  }
  // This must follow the GUID step: the external number is looked up by the GUID text that step
  // put in place of the space name.
  if (Shape.Token > 0 && Shape.Token < static_cast<int>(Text.size()) && image::IsNameWord(Text[Shape.Token])) {
    const std::optional<std::uint32_t> Local = Named.TokenNumber(Text[Shape.Token]);
    if (!Local) {
      return Error{fmt::format("{}: no token named '{}'", Where, Text[Shape.Token])};
    }
    std::optional<std::uint32_t> Number = Local;
    // A qualified token's name gives its local number, which must be translated to the number used
    // in that space. With "null" there is no space, and the local number is used directly. Reading
    // the GUID word is in range because qualified shapes put it before the token.
    if (Shape.Qualified && Text[Shape.Guid] != "null") {
      Number = ExternalNumber(View, Text[Shape.Guid], *Local);
      if (!Number) {
        return Error{fmt::format("{}: token '{}' has no external number in space {}", Where, Text[Shape.Token],
                                 Text[Shape.Guid])};
      }
    }
    Text[Shape.Token] = std::to_string(*Number);
  }
  // The words in place of the old ones, the separators and comment kept.
  std::string Out;
  std::size_t Copied = 0;
  // Each round copies the gap before a word and then its new text. If banner is token 3, "Get8
  // null banner # x" yields "Get8", " null" and " 3"; Copied is then 16, and the remaining " # x"
  // is added after the loop.
  for (std::size_t Index = 0; Index < Words.size(); ++Index) {
    Out += Line.substr(Copied, Words[Index].Start - Copied) + Text[Index];
    Copied = Words[Index].Start + Words[Index].Length;
  }
  return Out + Line.substr(Copied);
}

}  // namespace

ErrorOr<std::string> NameScript(const Board &Named, const std::string &Script, const std::string &ScriptName) {
  // Lines as the script parser reads them: a UTF-8 byte-order mark at the
  // start skipped, and LF, CR and CR LF all ending a line. Each line ending
  // is kept, so the parser numbers the lines as it would have.
  const ImageView View(Named.Image);
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const std::size_t First = Script.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  std::string Out = Script.substr(0, First);
  for (std::size_t Start = First, Line = 1; Start < Script.size(); ++Line) {
    // With no line ending left, the search gives npos and min turns it into the script's size, so
    // an unterminated last line is handled too.
    const std::size_t Stop = std::min(Script.find_first_of("\r\n", Start), Script.size());
    Out += CFGDB_TRY(NameLine(Named, View, Script.substr(Start, Stop - Start), fmt::format("{}:{}", ScriptName, Line)));
    // At the end of the script the comparison fails and Ending is 1. The substr below then adds
    // nothing, and Start moves past the size, which ends the loop.
    const std::size_t Ending = Script.compare(Stop, 2, "\r\n") == 0 ? 2 : 1;
    Out += Script.substr(Stop, Ending);
    Start = Stop + Ending;
  }
  return Out;
}

ErrorOr<std::vector<std::string>> NameVariables(const Board &Named, const std::vector<std::string> &Variables) {
  const ImageView View(Named.Image);
  std::vector<std::string> Out;
  for (const std::string &Each : Variables) {
    // Only the text before the first colon can be a space name; everything from that colon on is
    // carried over untouched. An entry without a colon is passed on as it is.
    const std::size_t Colon = Each.find(':');
    const std::string Space = Each.substr(0, Colon);
    if (Colon == std::string::npos || !IsSpaceName(Space)) {
      Out.push_back(Each);
      continue;
    }
    const std::optional<std::string> Guid = SpaceGuid(Named, View, Space);
    if (!Guid) {
      return Error{fmt::format("--var '{}': no GUID named '{}'", Each, Space)};
    }
    Out.push_back(*Guid + Each.substr(Colon));
  }
  return Out;
}

ErrorOr<std::vector<std::string>> NameFixed(const Board &Named, const std::vector<std::string> &Fixed) {
  const ImageView View(Named.Image);
  std::vector<std::string> Out;
  for (const std::string &Each : Fixed) {
    const std::size_t Equals = Each.find('=');
    const std::string Name = Each.substr(0, Equals);
    if (Equals == std::string::npos || !image::IsNameWord(Name)) {
      Out.push_back(Each);
      continue;
    }
    const std::optional<std::uint32_t> Number = Named.TokenNumber(Name);
    // A name without a number still needs some token to decode, so token 1 stands in; the !Number
    // test below rejects the entry whatever that token is.
    const check::DecodedToken Token = View.Decode(Number.value_or(0) == 0 ? 1 : *Number);
    if (!Number || Token.Kind != check::ValueKind::Fixed || !Token.Selected || !Token.Selected->FixedAddress) {
      return Error{fmt::format("--fixed '{}': no fixed-address token named '{}'", Each, Name)};
    }
    // The tail starts at the '=', so a token at address 0x1000 given as "name=5" becomes
    // "0x00001000=5".
    Out.push_back(fmt::format("0x{:08x}{}", *Token.Selected->FixedAddress, Each.substr(Equals)));
  }
  return Out;
}

// Tokens can share one variable at different offsets, so their values are merged by GUID and name
// into a single block of data. Each variable gives one GUID:name=hex entry.
ErrorOr<std::vector<std::string>> VariablesOfTokens(const Board &Named, const std::vector<std::string> &Tokens) {
  const ImageView View(Named.Image);
  std::map<std::pair<std::string, std::string>, Bytes> Variables;  // (GUID, name) to data, in a stable order
  // The map sorts by key; this list keeps the order in which variables were first mentioned, which
  // is the order of the result.
  std::vector<std::pair<std::string, std::string>> Order;
  for (const std::string &Each : Tokens) {
    const Assignment Given = CFGDB_TRY(ParseAssignment(Each));
    const std::optional<std::uint32_t> Number = Named.TokenNumber(Given.Token);
    // With @SKU, the variable behind the element that serves that SKU.
    const check::DecodedToken Token =
        View.Decode(Number.value_or(0) == 0 ? 1 : *Number, Given.Sku.value_or(View.CurrentSkuId()));
    const bool Variable = Token.Kind == check::ValueKind::Variable || Token.Kind == check::ValueKind::VariableString;
    // Tested before the general refusal below, so that a needless @SKU on a variable token gets
    // its own message.
    if (Number && Variable && Given.Sku && !Token.SkuEnabled) {
      return Error{fmt::format("--var-token '{}': token {} ({}) has one value for every SKU; drop @{}", Each, *Number,
                               Named.TokenName(*Number).value_or(Given.Token), *Given.Sku)};
    }
    // Each test guards the dereference in the next, so their order must stay.
    if (!Number || !Variable || !Token.Selected || !Token.Selected->Variable || !Token.Selected->Variable->VendorGuid ||
        !Token.Selected->Variable->NameText) {
      return Error{fmt::format("--var-token '{}': no variable-backed token named '{}'", Each, Given.Token)};
    }
    const Bytes Value = CFGDB_TRY(
        ValueBytes(Given, image::ValueType{Token.DatumSize, Named.BoolTokens.count(*Number) != 0}, Token.AreaSize));
    const check::VariableRef &Ref = *Token.Selected->Variable;
    std::string Name;
    for (const char16_t Unit : *Ref.NameText) {
      if (Unit < 0x20 || Unit >= 0x7F) {
        return Error{fmt::format("--var-token '{}': the variable's name is not ASCII", Each)};
      }
      Name += static_cast<char>(Unit);
    }
    const std::pair<std::string, std::string> Key{format::GuidString(Ref.VendorGuid->data()), Name};
    // This must come before Variables[Key], which inserts the key and would make every variable
    // look already seen.
    if (!Variables.count(Key)) {
      Order.push_back(Key);
    }
    Bytes &Data = Variables[Key];
    // The data only grows, and new bytes are zero. A 2-byte value at offset 4 of an empty variable
    // gives 6 bytes, the first four zero. Where tokens overlap, the later assignment wins.
    if (Data.size() < Ref.ValueOffset + Value.size()) {
      Data.resize(Ref.ValueOffset + Value.size());
    }
    std::copy(Value.begin(), Value.end(), Data.begin() + Ref.ValueOffset);
  }
  std::vector<std::string> Out;
  for (const auto &Key : Order) {
    std::string Hex;
    for (const std::uint8_t Byte : Variables[Key]) {
      Hex += fmt::format("{:02x}", Byte);
    }
    Out.push_back(fmt::format("{}:{}={}", Key.first, Key.second, Hex));
  }
  return Out;
}

}  // namespace cfgdb::readback
