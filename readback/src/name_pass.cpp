/*
 * Resolves the names a user gives for tokens and GUID spaces into the numbers, GUID texts and
 * addresses that hold for one board image. Each public function sets an ImageView over the board's
 * image, looks names up in the board's tables, and lets the view supply the GUID, external number
 * or decoded token behind them. In scripts and in --var and --fixed values, text that is not a
 * name passes through unchanged, while --var-token values are turned whole into variable
 * assignments. The first name that cannot be resolved ends the call with an error and no partial
 * result.
 */
#include "cfgdb_readback/name_pass.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/guid_string.h>
#include <cfgdb_imagecheck/check_image.h>
#include <cfgdb_script/lines.h>
#include <cfgdb_script/operations.h>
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
  for (const auto &[Index, Each] : Named.GuidNames) {
    if (Each == Name) {
      return Index;
    }
  }
  return std::nullopt;
}

// Goes from name to table index to the GUID bytes in the image. An unknown name and an index the
// view cannot read both give nothing, so callers report the two with one message.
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
  // Spaces are compared by GUID bytes, not by table index, because the script may have given the
  // GUID as text with no index known for it. The first entry with the same local number and GUID
  // wins.
  for (const MapEntry &Entry : ExternalMap(View)) {
    const std::optional<GuidBytes> SpaceGuid = View.Guid(Entry.Space);
    if (Entry.Local == Local && SpaceGuid && std::memcmp(SpaceGuid->data(), &*Wanted, sizeof(EFI_GUID)) == 0) {
      return Entry.External;
    }
  }
  return std::nullopt;
}

// Which words of a script line name a GUID and which a token, by the
// argument kinds of the line's operation. A line the parser would not know
// is left as it is, for the parser to report.
struct LineShape {
  // Word 0 is the operation itself, so no argument can sit there and 0 is free to mean none.
  unsigned Guid = 0;       // word index of a GUID, 0 for none
  unsigned Token = 0;      // word index of a token, 0 for none
  bool Qualified = false;  // the token is numbered in the GUID's space
};

LineShape ShapeOf(script::Span Operation) {
  bool Extended = false;
  const script::OpInfo *Info = script::FindOp(Operation, &Extended);
  LineShape Shape;
  // Argument 0 is word 1, behind the operation. Of two arguments of one kind the later would be
  // kept. An unknown operation leaves both indexes 0, and NameLine then rebuilds its line
  // unchanged.
  for (unsigned Index = 0; Info != nullptr && Index < Info->ArgCount; ++Index) {
    const script::Arg Kind = Info->Args[Index];
    if (Kind == script::Arg::Guid || Kind == script::Arg::GuidOrNull) {
      Shape.Guid = Index + 1;
    } else if (Kind == script::Arg::Token) {
      Shape.Token = Index + 1;
    }
  }
  Shape.Qualified = Shape.Guid != 0 && Shape.Token != 0;
  return Shape;
}

std::string TextOf(script::Span Word) { return {Word.Data, Word.Length}; }

// The line with names replaced, its separators and comment kept. Words are
// read as the parser reads them.
ErrorOr<std::string> NameLine(const Board &Named, const ImageView &View, script::Span Line, const std::string &Where) {
  const script::Words Found = script::SplitLine(Line);
  const std::size_t Held = std::min<std::size_t>(Found.Count, script::Words::kKept);
  std::vector<std::string> Text;
  for (std::size_t Index = 0; Index < Held; ++Index) {
    Text.push_back(TextOf(Found.Word[Index]));
  }
  if (Text.empty()) {
    return TextOf(Line);
  }
  const LineShape Shape = ShapeOf(Found.Word[0]);
  // The GUID goes first, because the token step below reads this word again and needs the GUID
  // text, not the name.
  if (Shape.Guid != 0 && Shape.Guid < Held && IsSpaceName(Text[Shape.Guid])) {
    const std::optional<std::string> Guid = SpaceGuid(Named, View, Text[Shape.Guid]);
    if (!Guid) {
      return Error{fmt::format("{}: no token space named '{}'", Where, Text[Shape.Guid])};
    }
    Text[Shape.Guid] = *Guid;
  }
  if (Shape.Token != 0 && Shape.Token < Held && image::IsNameWord(Text[Shape.Token])) {
    const std::optional<std::uint32_t> Local = Named.TokenNumber(Text[Shape.Token]);
    if (!Local) {
      return Error{fmt::format("{}: no token named '{}'", Where, Text[Shape.Token])};
    }
    std::optional<std::uint32_t> Number = Local;
    // Beside a GUID the token takes its external number in that space; with "null" or no GUID
    // argument the local number stands. If a token is local 12 and the map lists it as 0x40 in the
    // space, the word becomes 64 in the first case and 12 in the second.
    if (Shape.Qualified && Shape.Guid < Held && Text[Shape.Guid] != "null") {
      Number = ExternalNumber(View, Text[Shape.Guid], *Local);
      if (!Number) {
        return Error{fmt::format("{}: token '{}' has no external number in space {}", Where, Text[Shape.Token],
                                 Text[Shape.Guid])};
      }
    }
    Text[Shape.Token] = std::to_string(*Number);
  }
  std::string Out;
  std::size_t Copied = 0;
  // Each turn copies the old text since the last word, then the new word. Copied counts in the old
  // line, not in Out, so a replacement may have another length: a word at offset 4 of length 3
  // sets it to 7 whatever was written for it.
  for (std::size_t Index = 0; Index < Held; ++Index) {
    const std::size_t Start = static_cast<std::size_t>(Found.Word[Index].Data - Line.Data);
    Out.append(Line.Data + Copied, Start - Copied).append(Text[Index]);
    Copied = Start + Found.Word[Index].Length;
  }
  return Out.append(Line.Data + Copied, Line.Length - Copied);
}

}  // namespace

ErrorOr<std::string> NameScript(const Board &Named, const std::string &Script, const std::string &ScriptName) {
  // Lines as the parser reads them; what lies between them (a byte-order
  // mark, the line ends) is kept, so the parser numbers the lines as it
  // would have.
  const ImageView View(Named.Image);
  std::string Out;
  std::size_t Copied = 0;
  // The callback returns only a bool, so the error leaves through Fault and is looked at before
  // Out is used.
  std::optional<Error> Fault;
  script::ForEachLine(Script.data(), Script.size(), [&](script::Span Line, UINT32 Number) {
    const std::size_t Start = static_cast<std::size_t>(Line.Data - Script.data());
    ErrorOr<std::string> Renamed = NameLine(Named, View, Line, fmt::format("{}:{}", ScriptName, Number));
    if (Renamed.IsError()) {
      Fault = Renamed.GetError();
      return false;
    }
    Out.append(Script, Copied, Start - Copied).append(Renamed.Value());
    Copied = Start + Line.Length;
    return true;
  });
  if (Fault) {
    return *Fault;
  }
  return Out.append(Script, Copied, std::string::npos);
}

ErrorOr<std::vector<std::string>> NameVariables(const Board &Named, const std::vector<std::string> &Variables) {
  const ImageView View(Named.Image);
  std::vector<std::string> Out;
  for (const std::string &Each : Variables) {
    const std::size_t Colon = Each.find(':');
    const std::string Space = Each.substr(0, Colon);
    // Without a colon, substr has taken the whole entry as Space, so the missing colon must be
    // tested as well. When a name is replaced, the rest is copied from the colon on.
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
    // Decoding comes before the check that the name was found, so an unknown name decodes token 1
    // as a placeholder; the !Number test below then rejects it.
    const check::DecodedToken Token = View.Decode(Number.value_or(0) == 0 ? 1 : *Number);
    if (!Number || Token.Kind != check::ValueKind::Fixed || !Token.Selected || !Token.Selected->FixedAddress) {
      return Error{fmt::format("--fixed '{}': no fixed-address token named '{}'", Each, Name)};
    }
    // Address 0x1000 and the entry Name=5 give 0x00001000=5.
    Out.push_back(fmt::format("0x{:08x}{}", *Token.Selected->FixedAddress, Each.substr(Equals)));
  }
  return Out;
}

// Several tokens may share one variable at different offsets, so values are merged by GUID and
// name, and each variable comes out once, as GUID:name=hex, in the order of first mention.
ErrorOr<std::vector<std::string>> VariablesOfTokens(const Board &Named, const std::vector<std::string> &Tokens) {
  const ImageView View(Named.Image);
  std::map<std::pair<std::string, std::string>, Bytes> Variables;  // (GUID, name) to data, in a stable order
  std::vector<std::pair<std::string, std::string>> Order;
  for (const std::string &Each : Tokens) {
    const Assignment Given = CFGDB_TRY(ParseAssignment(Each));
    const std::optional<std::uint32_t> Number = Named.TokenNumber(Given.Token);
    // With @SKU, the variable behind the element that serves that SKU.
    const check::DecodedToken Token =
        View.Decode(Number.value_or(0) == 0 ? 1 : *Number, Given.Sku.value_or(View.CurrentSkuId()));
    const bool Variable = Token.Kind == check::ValueKind::Variable || Token.Kind == check::ValueKind::VariableString;
    // Tested ahead of the general check below, so that a needless @SKU gets its own message.
    if (Number && Variable && Given.Sku && !Token.SkuEnabled) {
      return Error{fmt::format("--var-token '{}': token {} ({}) has one value for every SKU; drop @{}", Each, *Number,
                               Named.TokenName(*Number).value_or(Given.Token), *Given.Sku)};
    }
    if (!Number || !Variable || !Token.Selected || !Token.Selected->Variable || !Token.Selected->Variable->VendorGuid ||
        !Token.Selected->Variable->NameText) {
      return Error{fmt::format("--var-token '{}': no variable-backed token named '{}'", Each, Given.Token)};
    }
    const Bytes Value = CFGDB_TRY(
        ValueBytes(Given, image::ValueType{Token.DatumSize, Named.BoolTokens.count(*Number) != 0}, Token.AreaSize));
    const check::VariableRef &Ref = *Token.Selected->Variable;
    std::string Name;
    // The name is narrowed unit by unit; a unit outside 0x20 to 0x7E is refused, since cutting it
    // to a byte would name another variable.
    for (const char16_t Unit : *Ref.NameText) {
      if (Unit < 0x20 || Unit >= 0x7F) {
        return Error{fmt::format("--var-token '{}': the variable's name is not ASCII", Each)};
      }
      Name += static_cast<char>(Unit);
    }
    const std::pair<std::string, std::string> Key{format::GuidString(Ref.VendorGuid->data()), Name};
    if (!Variables.count(Key)) {
      Order.push_back(Key);
    }
    Bytes &Data = Variables[Key];
    // The buffer only grows, and resize fills new bytes with zero: a two-byte value at offset 4 of
    // a fresh variable gives six bytes, the first four 0. Where two tokens overlap, the later one
    // in the list overwrites the earlier.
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
