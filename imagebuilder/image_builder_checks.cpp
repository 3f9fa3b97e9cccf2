// The rules of a sound board, as ImageBuilder members: what the module
// relies on and never tests (docs/image-source.md, "What compile refuses").
// Each rule is checked where
// the builder still knows which description broke it, so that a message can
// name the token, the field and, for a clash, both places. An image that
// passes them all is then checked once more as `cfgdb check` reads it.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <cfgdb_format/database_format.h>
#include <cfgdb_imagecheck/check_image.h>
#include <fmt/format.h>

#include "build_steps.h"
#include "image_builder.h"

namespace cfgdb::image {

namespace {

// The data of one GUID-extension HOB, as the module holds it to.
constexpr std::uint64_t kHobDataLimit = GUID_HOB_MAX_DATA_LENGTH;

// The unnamed form counts from 1, so Id 0 reads as token #1. Id is the definition's index in
// Defs_, which callers pass along with the name found there.
std::string Named(const std::string &Name, std::uint32_t Id) {
  return Name.empty() ? fmt::format("token #{} (unnamed)", Id + 1) : fmt::format("token \"{}\"", Name);
}

// "ORIGIN: WHAT", or WHAT alone for a description made in code.
std::string At(const std::string &Origin, const std::string &What) {
  return Origin.empty() ? What : Origin + ": " + What;
}

// Where Field was written, else Otherwise: where its description begins.
std::string FieldAt(const FieldOrigins &Fields, const std::string &Field, const std::string &Otherwise) {
  // Field is the plain key as the description writes it, such as "max_size". A field without a
  // recorded place falls back to Otherwise, so callers can ask about a field that was left out.
  const auto Found = Fields.find(Field);
  return Found == Fields.end() ? Otherwise : Found->second;
}

// Stands in for the place of the first entry in a clash message, so that a description made in
// code, which has no origin, still yields a readable sentence.
std::string Elsewhere(const std::string &Origin) { return Origin.empty() ? "an earlier entry" : Origin; }

// The set gives the ids in ascending order without repeats, and fmt prints a std::uint8_t as a
// number, not as a character: 2, 0 and 1 come out as "0, 1, 2".
std::string SkuIdList(const std::set<std::uint8_t> &Ids) {
  std::string Text;
  for (std::uint8_t Id : Ids) Text += fmt::format("{}{}", Text.empty() ? "" : ", ", Id);
  return Text;
}

}  // namespace

// Compares each entry with those before it and stops at the first repeat. For a table A, B, C, B,
// A it reports entry 3 against entry 1; the second A comes to light only once that is mended.
// Positions in this message count from 0, as indexes into the table do, while map entries are
// counted from 1.
ErrorOr<void> ImageBuilder::CheckGuids() const {
  for (std::size_t K = 0; K < Guids_.size(); ++K) {
    for (std::size_t J = 0; J < K; ++J) {
      if (Guids_[J] != Guids_[K]) continue;
      // GuidSources_ runs parallel to Guids_: the same index must give the name and origin of the
      // same GUID, or the message would blame the wrong entry.
      const GuidSource &First = GuidSources_[J], &Again = GuidSources_[K];
      return Error{
          At(Again.Origin, fmt::format("guid{}: field \"guid\": {} is already GUID-table entry {}{}{}; every "
                                       "search finds the first, so whatever names this one is never reached",
                                       Again.Name.empty() ? "" : " \"" + Again.Name + "\"", Guids_[K].ToString(), J,
                                       First.Name.empty() ? "" : " \"" + First.Name + "\"",
                                       First.Origin.empty() ? "" : " at " + First.Origin))};
    }
  }
  return {};
}

// One pass checks the entries, with two maps remembering which entry first used a pair or a token;
// a second pass looks for external tokens that no entry named. External is indexed by definition
// Id, so it needs a value for each member of Defs_.
ErrorOr<void> ImageBuilder::CheckMap(const std::vector<bool> &External) const {
  std::map<std::uint32_t, std::size_t> EntryOfToken;
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::size_t> EntryOfPair;
  // The origin is that of the field at fault, or else of the whole entry. The token is named only
  // when the entry has one, since the check for a missing token uses this label too.
  auto Label = [this](const MapEntry &Entry, std::size_t K, const std::string &Field) {
    const std::string Tok = Entry.Tok ? " (" + Named(Defs_[Entry.Tok->Id].Name, Entry.Tok->Id) + ")" : "";
    return At(FieldAt(Entry.Fields, Field, Entry.Origin), fmt::format("map entry {}{}", K + 1, Tok));
  };
  for (std::size_t K = 0; K < Map_.size(); ++K) {
    const MapEntry &Entry = Map_[K];
    // This has to come first: the token check further down reads Entry.Tok->Id without testing it
    // again.
    if (!Entry.Tok) {
      return Error{Label(Entry, K, "local") + ": field \"local\": a literal local token number builds an odd image"};
    }
    // Must precede the pair check, whose message uses SpaceIndex to index Guids_ and GuidSources_.
    // With 3 GUIDs the valid indexes are 0 to 2, and 3 is refused here.
    if (Entry.SpaceIndex >= Guids_.size()) {
      return Error{Label(Entry, K, "space_index") +
                   fmt::format(": field \"space_index\": {} is not below the {} entries of the GUID table",
                               Entry.SpaceIndex, Guids_.size())};
    }
    if (Entry.Number == 0) {
      return Error{Label(Entry, K, "number") +
                   ": field \"number\": 0 is no external token number: enumeration "
                   "takes 0 for the end of a space, so external numbers start at 1"};
    }
    // The key is the space and the number together, so number 5 may appear in two spaces but not
    // twice in one. When the key exists, emplace leaves the stored entry alone, so pair->second is
    // still the first user's index.
    const auto [pair, fresh_pair] = EntryOfPair.emplace(std::pair{Entry.SpaceIndex, Entry.Number}, K);
    if (!fresh_pair) {
      const std::size_t First = pair->second;
      const std::string Space = GuidSources_[Entry.SpaceIndex].Name.empty()
                                    ? fmt::format("{}", Guids_[Entry.SpaceIndex].ToString())
                                    : "\"" + GuidSources_[Entry.SpaceIndex].Name + "\"";
      return Error{Label(Entry, K, "number") +
                   fmt::format(": field \"number\": space {} number {:#x} is already map entry {} "
                               "at {}; this entry would never be reached",
                               Space, Entry.Number, First + 1, Elsewhere(Map_[First].Origin))};
    }
    // Keyed by token alone, whatever the space: a second mapping is refused even if its space and
    // number are both new.
    const auto [token, fresh_token] = EntryOfToken.emplace(Entry.Tok->Id, K);
    if (!fresh_token) {
      const std::size_t First = token->second;
      return Error{Label(Entry, K, "token") +
                   fmt::format(": field \"token\": the token is already mapped by map entry {} at "
                               "{}; a token has one external number, in one space",
                               First + 1, Elsewhere(Map_[First].Origin))};
    }
  }
  // Can only run after the loop above has seen the whole map, because a token may be named by the
  // last entry. The loop has also shown that the recorded entries have a token.
  for (std::uint32_t Id = 0; Id < Defs_.size(); ++Id) {
    if (External[Id] && !EntryOfToken.count(Id)) {
      return Error{At(FieldAt(Defs_[Id].Fields, "external", Defs_[Id].Origin),
                      Named(Defs_[Id].Name, Id) + ": field \"external\": no [[map]] entry names the token, so no "
                                                  "space reaches it; map it, or drop external")};
    }
  }
  return {};
}

namespace {

// Two tokens whose bytes overlap: a change to one shows in the other.
struct ByteRange {
  // End is one past the last byte. 64 bits are needed because a range that ends at the top of the
  // 32-bit address space has End 0x100000000.
  std::uint64_t Begin = 0, End = 0;
  std::uint32_t Id = 0;
  // Points into the plan's element list, so the plan must outlive the range and its lists must not
  // be resized meanwhile.
  const Element *Elem = nullptr;
};

// The first two ranges of different tokens that overlap, if any. Elements
// of one token may share bytes, since only one of them is served.
std::optional<std::pair<ByteRange, ByteRange>> Clash(std::vector<ByteRange> &Spans) {
  // Sorts the caller's vector in place. Because of this, the first of a clashing pair is the one
  // at the lower offset, not the one described earlier.
  std::sort(Spans.begin(), Spans.end(), [](const ByteRange &A, const ByteRange &B) { return A.Begin < B.Begin; });
  for (std::size_t K = 0; K < Spans.size(); ++K) {
    // Starts ascend, so the walk can stop at the first range that begins at or after this one's
    // end; ranges that merely touch, 0 to 4 and 4 to 8, do not clash. Comparing neighbours alone
    // would not do: with token 1 at 0 to 100 and again at 10 to 12, and token 2 at 50 to 54, the
    // clash is between the first and third ranges.
    for (std::size_t J = K + 1; J < Spans.size() && Spans[J].Begin < Spans[K].End; ++J) {
      if (Spans[J].Id != Spans[K].Id) return std::pair{Spans[K], Spans[J]};
    }
  }
  return std::nullopt;
}

}  // namespace

// The SKU ids the board knows: the declared ones, or else the current one
// and every id a list holds, since SetSku may make any of them current.
struct ImageBuilder::KnownSkus {
  std::set<std::uint8_t> Known;
  // A clause that ends the message about missing ids, after "which", so it must match how Known
  // was filled.
  std::string Why;
  // Stays empty when the header has no skus field; it serves to print the declared list in
  // messages.
  std::set<std::uint8_t> Declared;
};

// The bytes each fixed-address value takes in memory, and each variable
// value in its variable, by vendor index and name.
struct ImageBuilder::ValueSpans {
  std::vector<ByteRange> Fixed;
  // The key holds both vendor index and name, so equal names under different vendors are separate
  // variables and their offsets are not compared.
  std::map<std::pair<std::uint16_t, std::u16string>, std::vector<ByteRange>> Variable;
};

// The order matters. The table size comes first, then the SKU ids of the whole board, since one
// list is judged by ids that others name, then each token by itself. Overlaps come last, when the
// ranges of all tokens have been gathered. Warnings are added for a board that may still be
// refused by a later check.
ErrorOr<void> ImageBuilder::CheckTokens(const Plan &ThePlan, std::vector<std::string> &Warnings) const {
  if (ThePlan.Tokens.size() * CALLBACK_ROW_BYTES > kHobDataLimit) {
    // The quotient is the number of rows that fit, and so also the index of the first token that
    // does not. If a HOB held 100 bytes and a row took 8, 12 rows would fit; 13 tokens need 104
    // bytes, and index 12 is token number 13. The test above ensures that this index exists.
    const Planned &FirstOver = ThePlan.Tokens[kHobDataLimit / CALLBACK_ROW_BYTES];
    return Error{
        At(FirstOver.Def->Origin,
           fmt::format("{}: token number {} is one too many: the callback table of {} tokens takes {} bytes, more "
                       "than the {} one HOB holds, so the module would install nothing (at most {} tokens)",
                       Named(FirstOver.Def->Name, FirstOver.Id), kHobDataLimit / CALLBACK_ROW_BYTES + 1,
                       ThePlan.Tokens.size(), ThePlan.Tokens.size() * CALLBACK_ROW_BYTES, kHobDataLimit,
                       kHobDataLimit / CALLBACK_ROW_BYTES))};
  }
  const KnownSkus Skus = CFGDB_TRY(CollectSkus(ThePlan));
  ValueSpans Spans;
  for (const Planned &P : ThePlan.Tokens) {
    const TokenDef &Def = *P.Def;
    if (Def.TokenKind == Kind::Raw) {
      return Error{At(FieldAt(Def.Fields, "kind", Def.Origin), Named(Def.Name, P.Id)) +
                   ": field \"kind\": a raw descriptor builds an odd image"};
    }
    // Only tokens with a SKU list go through this check; the place check below runs for the others
    // as well.
    if (Def.Sku) CFGDB_TRY(CheckSkuList(P, Skus, Warnings));
    CFGDB_TRY(CheckElementPlaces(ThePlan, P, Spans));
  }
  return CheckOverlaps(Spans);
}

// With a skus field, the known ids are the declared ones, and lists add nothing, so that a stray
// id in a list can be refused later. Without one, the current id and the ids in all SKU lists are
// merged: current 0 with lists {0, 1} and {0, 2} gives 0, 1, 2.
ErrorOr<ImageBuilder::KnownSkus> ImageBuilder::CollectSkus(const Plan &ThePlan) const {
  KnownSkus Skus{{Header_.CurrentSku}, "the header makes current or other lists name", {}};
  if (Header_.Skus) {
    Skus.Declared = std::set<std::uint8_t>(Header_.Skus->begin(), Header_.Skus->end());
    Skus.Known.insert(Header_.Skus->begin(), Header_.Skus->end());
    Skus.Why = "the board declares";
    // Known already contains the current id, so the test has to search the header's own list. Once
    // it passes, Known and Declared hold the same ids.
    if (std::find(Header_.Skus->begin(), Header_.Skus->end(), Header_.CurrentSku) == Header_.Skus->end()) {
      return Error{At(Header_.SkusOrigin, fmt::format("header: field \"skus\": the current SKU id {} is not declared "
                                                      "in [{}]",
                                                      Header_.CurrentSku, SkuIdList(Skus.Declared)))};
    }
  }
  for (const Planned &P : ThePlan.Tokens) {
    if (P.Def->Sku && !Header_.Skus) {
      for (const Element &Elem : P.Elements) Skus.Known.insert(Elem.Sku);
    }
  }
  return Skus;
}

// A SKU list holds each id once, only declared ones when the board declares
// them, and serves every id the board knows with a value of its own.
ErrorOr<void> ImageBuilder::CheckSkuList(const Planned &P, const KnownSkus &Skus,
                                         std::vector<std::string> &Warnings) const {
  const TokenDef &Def = *P.Def;
  const std::string Label = At(FieldAt(Def.Fields, "sku", Def.Origin), Named(Def.Name, P.Id));
  // The messages and the warning further down read P.Elements[0], which relies on this refusal.
  if (P.Elements.empty()) {
    return Error{Label + ": field \"sku\": the list is empty, so no SKU has a value"};
  }
  // Maps each id to the element that first used it, so a repeat can say where the first one
  // stands.
  std::map<std::uint8_t, const Element *> Seen;
  for (const Element &Elem : P.Elements) {
    const auto [first, fresh] = Seen.emplace(Elem.Sku, &Elem);
    if (!fresh) {
      return Error{At(FieldAt(Elem.Fields, "id", Elem.Origin.empty() ? Def.Origin : Elem.Origin),
                      fmt::format("{}: field \"sku.id\": SKU id {} is listed twice (first at {}); the module "
                                  "always serves the first",
                                  Named(Def.Name, P.Id), Elem.Sku,
                                  Elsewhere(FieldAt(first->second->Fields, "id", first->second->Origin))))};
    }
    // Applies only when the board declares its ids; otherwise this list's own ids were merged into
    // Known and could not fail.
    if (Header_.Skus && !Skus.Known.count(Elem.Sku)) {
      return Error{At(FieldAt(Elem.Fields, "id", Elem.Origin.empty() ? Def.Origin : Elem.Origin),
                      fmt::format("{}: field \"sku.id\": SKU id {} is not one of the declared skus [{}]",
                                  Named(Def.Name, P.Id), Elem.Sku, SkuIdList(Skus.Declared)))};
    }
  }
  // SKU 0 in the list settles the matter, and the checks below are for lists without it.
  if (Seen.count(0)) return {};
  // Without SKU 0 the list must hold every id the board knows, SKU 0
  // among them when the header makes it current or it is declared:
  // the module serves position 0 for an id the list lacks.
  std::set<std::uint8_t> Missing;
  // SKU 0 is left out here because it gets its own message below. With 0, 1 and 2 known, the list
  // {1} stops with 2 missing, while {1, 2} leaves Missing empty and fails on SKU 0 instead.
  for (std::uint8_t Id : Skus.Known) {
    if (Id != 0 && !Seen.count(Id)) Missing.insert(Id);
  }
  if (!Missing.empty()) {
    return Error{Label + fmt::format(": field \"sku\": the list holds neither SKU 0 nor SKU id {}, which {}; "
                                     "the module would serve SKU {}'s value for it",
                                     SkuIdList(Missing), Skus.Why, P.Elements[0].Sku)};
  }
  // Reached when 0 is the only known id that the list lacks. The last wording holds because this
  // list has no 0 and the header did not supply it, so it came from another token's list.
  if (Skus.Known.count(0)) {
    return Error{Label + fmt::format(": field \"sku\": the list lacks SKU 0, which {}; the module would serve "
                                     "SKU {}'s value for it",
                                     Header_.Skus              ? "the board declares"
                                     : Header_.CurrentSku == 0 ? "the header makes current"
                                                               : "another list names",
                                     P.Elements[0].Sku)};
  }
  // The list covers each known id, so only an id the board does not know falls back to position 0;
  // that earns a warning, not a refusal. With 1 and 2 known and the list {2, 1}, such an id would
  // get SKU 2's value.
  Warnings.push_back(Label + fmt::format(": field \"sku\": the list has no SKU 0; an unknown SKU id is served "
                                         "list position 0 (SKU {})",
                                         P.Elements[0].Sku));
  return {};
}

// Every element's address or variable: present, reachable, and gathered
// into Spans for the overlap check.
ErrorOr<void> ImageBuilder::CheckElementPlaces(const Plan &ThePlan, const Planned &P, ValueSpans &Spans) const {
  const TokenDef &Def = *P.Def;
  for (std::size_t E = 0; E < P.Elements.size(); ++E) {
    const Element &Elem = P.Elements[E];
    // A message about one element's field: at the field, naming the SKU.
    const auto Where = [&](const std::string &Field) {
      return At(FieldAt(Elem.Fields, Field, Elem.Origin.empty() ? Def.Origin : Elem.Origin),
                Named(Def.Name, P.Id) + (Def.Sku ? fmt::format(", SKU {}", Elem.Sku) : ""));
    };
    if (Def.TokenKind == Kind::Fixed) {
      if (Elem.Address == 0) {
        return Error{Where("address") +
                     ": field \"address\": a fixed-address value needs its address (0 reads nothing)"};
      }
      // Added in 64 bits so that the sum cannot wrap. An end of exactly 4 GiB is allowed: 4 bytes
      // at 0xFFFFFFFC pass, and 8 bytes there are refused.
      const std::uint64_t End = std::uint64_t{Elem.Address} + P.Area;
      if (End > 0x100000000ull) {
        return Error{Where("address") +
                     fmt::format(": field \"address\": {} bytes at {:#x} run past 4 GiB", P.Area, Elem.Address)};
      }
      Spans.Fixed.push_back({Elem.Address, End, P.Id, &Elem});
    }
    if (Def.TokenKind == Kind::Variable || Def.TokenKind == Kind::VariableString) {
      if (Elem.VariableName.empty()) {
        return Error{Where("variable") + ": field \"variable\": an empty name finds no variable"};
      }
      // VendorIndex runs parallel to Elements. The bound is the plan's GUID table, the one that
      // Emit writes and that the variable's head indexes.
      if (P.VendorIndex[E] >= ThePlan.Guids.size()) {
        return Error{Where("vendor_index") +
                     fmt::format(": field \"vendor_index\": {} is not below the {} entries of the GUID "
                                 "table",
                                 P.VendorIndex[E], ThePlan.Guids.size())};
      }
      // The range is counted from the start of the variable: offset 4 with an area of 8 covers
      // bytes 4 to 11, stored as 4 and 12.
      Spans.Variable[{P.VendorIndex[E], Elem.VariableName}].push_back(
          {Elem.ValueOffset, std::uint64_t{Elem.ValueOffset} + P.Area, P.Id, &Elem});
    }
  }
  return {};
}

// No two tokens share fixed-address bytes, or bytes of one variable.
ErrorOr<void> ImageBuilder::CheckOverlaps(ValueSpans &Spans) const {
  // Falls back from the field to the element and then to the token's definition, the same order
  // the element checks use. Span.Id must therefore be an index into Defs_.
  auto OriginOf = [this](const ByteRange &Span, const std::string &Field) {
    return FieldAt(Span.Elem->Fields, Field, Span.Elem->Origin.empty() ? Defs_[Span.Id].Origin : Span.Elem->Origin);
  };
  // Fixed addresses share one memory, so they are compared as a single group. The message prints
  // End - 1, the last byte used: a range stored as 0x1000 to 0x1004 reads 0x1000 to 0x1003.
  if (const auto Both = Clash(Spans.Fixed)) {
    const auto &[first, second] = *Both;
    return Error{At(OriginOf(second, "address"),
                    fmt::format("{}: field \"address\": bytes {:#x} to {:#x} overlap those of {} at {} ({:#x} to "
                                "{:#x})",
                                Named(Defs_[second.Id].Name, second.Id), second.Begin, second.End - 1,
                                Named(Defs_[first.Id].Name, first.Id), Elsewhere(OriginOf(first, "address")),
                                first.Begin, first.End - 1))};
  }
  // Each variable is an offset space of its own and is searched separately; the first clash in key
  // order ends the check.
  for (auto &[variable, ranges] : Spans.Variable) {
    if (const auto Both = Clash(ranges)) {
      const auto &[first, second] = *Both;
      return Error{
          At(OriginOf(second, "value_offset"),
             fmt::format("{}: field \"value_offset\": bytes {} to {} of its variable overlap those that {} at {} "
                         "reads ({} to {})",
                         Named(Defs_[second.Id].Name, second.Id), second.Begin, second.End - 1,
                         Named(Defs_[first.Id].Name, first.Id), Elsewhere(OriginOf(first, "value_offset")), first.Begin,
                         first.End - 1))};
    }
  }
  return {};
}

ErrorOr<void> ImageBuilder::CheckHobLimits(const Plan &ThePlan, const Image &Img,
                                           const std::vector<std::uint64_t> &Footprint) const {
  // Widened before adding, since two 32-bit lengths can sum past 32 bits and would then seem to
  // fit. A total equal to the limit is accepted.
  const std::uint64_t Working = std::uint64_t{Img.ImageLength} + Img.ZeroInitLength;
  if (Working <= kHobDataLimit) return {};
  const auto Largest = std::max_element(Footprint.begin(), Footprint.end());
  std::string What = fmt::format(
      "the working database would take {} bytes ({} image and {} zero bytes), more than "
      "the {} one HOB holds, so the module would install nothing",
      Working, Img.ImageLength, Img.ZeroInitLength, kHobDataLimit);
  // Chooses whom to blame: the header's zero_init_length if there are no tokens or if it exceeds
  // the largest token's footprint, otherwise that token. If both are equal, the token is named.
  if (Largest == Footprint.end() || (Header_.ZeroInitLength > *Largest)) {
    return Error{At(Header_.ZeroInitLengthOrigin, "header: field \"zero_init_length\": " + What)};
  }
  return AtLargestToken(ThePlan, Footprint, What);
}

Error ImageBuilder::AtLargestToken(const Plan &ThePlan, const std::vector<std::uint64_t> &Footprint,
                                   const std::string &What) const {
  // Footprint must be in the order of ThePlan.Tokens, because the position found here picks the
  // token. Among equal footprints the first wins.
  const auto Largest = std::max_element(Footprint.begin(), Footprint.end());
  if (Largest == Footprint.end()) return Error{What};
  const Planned &P = ThePlan.Tokens[static_cast<std::size_t>(Largest - Footprint.begin())];
  // Names the field that sets the token's size: max_size for a buffer, type for the rest.
  const std::string Field = P.Buffer ? "max_size" : "type";
  return Error{At(FieldAt(P.Def->Fields, Field, P.Def->Origin),
                  fmt::format("{}: field \"{}\": {}; this token, the largest, takes {} bytes", Named(P.Def->Name, P.Id),
                              Field, What, *Largest))};
}

// Reads the finished bytes, so it has to run after Emit, and it sees header fields that the
// description replaced as well as any file tail. Only the first violation is reported.
ErrorOr<void> ImageBuilder::CheckBuilt(const Plan &ThePlan, const Image &Img) const {
  const std::vector<check::Violation> Found = check::CheckImage(Img.Bytes);
  if (Found.empty()) return {};
  const check::Violation &First = Found.front();
  std::string Where;
  // Token numbers in a violation count from 1, so number 1 is Tokens[0]. A violation with no
  // token, or with a number outside the plan, is still reported, only without a place.
  if (First.Token && *First.Token >= 1 && *First.Token <= ThePlan.Tokens.size()) {
    const Planned &P = ThePlan.Tokens[*First.Token - 1];
    Where = At(P.Def->Origin, Named(P.Def->Name, P.Id)) + ": ";
  }
  return Error{Where +
               "internal error: the image built breaks a rule of the format that the compiler should have "
               "refused first (" +
               check::FormatViolation(First) + "); no image is written"};
}

}  // namespace cfgdb::image
