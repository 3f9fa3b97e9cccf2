// The TOML front end: reads an image source and replays it as builder calls
// (source_reader.h): the file's tables, the header, the GUIDs and the map
// here, the tokens in source_tokens.cpp; and the compile of a source.
#include "image_source.h"

#include <algorithm>
#include <map>

#include <cfgdb_host/read_file.h>
#include <fmt/format.h>

#include "source_reader.h"

namespace cfgdb::image {

// Refuses unknown table names first, then reads the tables in a fixed order, whatever their order
// in the file. The first error ends the read. On success the builder is moved out of the reader,
// so a SourceReader serves one source and Read is called on it once.
ErrorOr<ImageBuilder> SourceReader::Read(const toml::table &Root) {
  Builder_.AllowOdd(false);
  // Names are checked before anything is read, because the lookups below ask for known names and
  // would silently pass over a misspelt table.
  for (auto &&[key, node] : Root) {
    const std::string_view Name = key.str();
    if (Name != "test" && Name != "header" && Name != "guid" && Name != "token" && Name != "map") {
      return Fail(key.source(), Name, "unknown table (expected header, guid, token, map or test)");
    }
  }
  // Comes before the other tables so that AllowOdd_ is settled by the time a header field or map
  // entry calls RequireOdd.
  if (const toml::node *Test = Root.get("test")) CFGDB_TRY(ReadTest(*Test));
  if (const toml::node *Header = Root.get("header")) CFGDB_TRY(ReadHeader(*Header));
  // An absent table counts as success, since all three arrays are optional. The position goes
  // along for ReadMap, whose entries have no name to be reported by.
  auto Each = [&](const char *Name, auto &&Reading) -> ErrorOr<void> {
    const toml::node *Node = Root.get(Name);
    if (!Node) return {};
    const auto *Array = Node->as_array();
    if (!Array) return Fail(*Node, Name, fmt::format("expected [[{}]] tables", Name));
    for (std::size_t I = 0; I < Array->size(); ++I) CFGDB_TRY(Reading(*Array->get(I), I));
    return {};
  };
  // The order matters: ReadGuid fills GuidNames_ and hands out table indices before tokens and map
  // entries can intern further GUIDs, and ReadMap looks its tokens up in TokenNames_, so it has to
  // come last.
  CFGDB_TRY(Each("guid", [&](const toml::node &node, std::size_t) { return ReadGuid(node); }));
  CFGDB_TRY(Each("token", [&](const toml::node &node, std::size_t) { return ReadToken(node); }));
  CFGDB_TRY(Each("map", [&](const toml::node &node, std::size_t index) { return ReadMap(node, index); }));
  return std::move(Builder_);
}

ErrorOr<void> SourceReader::ReadTest(const toml::node &Node) {
  Context_ = "test";
  const auto *Table = Node.as_table();
  if (!Table) return Fail(Node, "", "expected a [test] table");
  const Fields FieldNodes = CFGDB_TRY(Collect(*Table, {"allow_odd"}));
  if (const toml::node *Allow = Find(FieldNodes, "allow_odd")) AllowOdd_ = CFGDB_TRY(Boolean(*Allow, "allow_odd"));
  // The flag is kept twice: the reader's copy governs which fields a source may use, while the
  // builder's makes PlanTokens and Place skip their checks.
  Builder_.AllowOdd(AllowOdd_);
  // Context_ names the table being read. Error returns leave it set, which has no effect on later
  // tables because Read stops there.
  Context_.clear();
  return {};
}

ErrorOr<void> SourceReader::ReadHeader(const toml::node &Node) {
  Context_ = "header";
  const auto *Table = Node.as_table();
  if (!Table) return Fail(Node, "", "expected a [header] table");
  // A key added to this list also needs a branch in ReadHeaderField: the last branch there would
  // parse it as a 32-bit number and store it nowhere.
  const Fields FieldNodes =
      CFGDB_TRY(Collect(*Table, {"current_sku", "skus", "zero_init_length", "unused0", "unused48", "image_length",
                                 "token_count", "external_token_count", "space_guid_count", "token_table_offset",
                                 "external_map_offset", "space_guid_table_offset", "string_pool_offset",
                                 "size_table_offset", "first_table_offset", "file_tail"}));
  for (const auto &[name, value] : FieldNodes) {
    // These five are open to an ordinary source. A key left out of this test goes through
    // RequireOdd, so a new one is restricted until it is added here.
    const bool Kept = name == "current_sku" || name == "skus" || name == "zero_init_length" || name == "unused0" ||
                      name == "unused48";
    if (!Kept) CFGDB_TRY(RequireOdd(*value, name));
    CFGDB_TRY(ReadHeaderField(name, *value));
  }
  Context_.clear();
  return {};
}

// One field of [header], into the builder's header.
ErrorOr<void> SourceReader::ReadHeaderField(const std::string &FieldName, const toml::node &Node) {
  HeaderDef &Header = Builder_.Header();
  if (FieldName == "skus") {
    CFGDB_TRY(ReadSkus(Node, Header));
  } else if (FieldName == "current_sku") {
    // The limit given to Number matches the type of the cast, here and in the branches below, so
    // that narrowing loses no bits; change the two together.
    Header.CurrentSku = static_cast<std::uint8_t>(CFGDB_TRY(Number(Node, FieldName, 0xFF)));
  } else if (FieldName == "zero_init_length") {
    // This acts as a minimum: Place takes the larger of it and the tail it laid out. With 0x100
    // here, a tail of 0x40 bytes gives 0x100 and one of 0x180 gives 0x180.
    Header.ZeroInitLength = static_cast<std::uint32_t>(CFGDB_TRY(Number(Node, FieldName, 0xFFFFFFFF)));
    Header.ZeroInitLengthOrigin = Origin(Node);
  } else if (FieldName == "unused0" || FieldName == "unused48") {
    const Bytes Content = CFGDB_TRY(HexField(Node, FieldName));
    const std::size_t Room = FieldName == "unused0" ? Header.Unused0.size() : Header.Unused48.size();
    // Has to precede the copy, which does not check its destination. Fewer bytes than there is
    // room for are accepted; they fill the front and leave the rest as it was.
    if (Content.size() > Room)
      return Fail(Node, FieldName, fmt::format("{} bytes given, room for {}", Content.size(), Room));
    std::copy(Content.begin(), Content.end(),
              FieldName == "unused0" ? Header.Unused0.begin() : Header.Unused48.begin());
  } else if (FieldName == "token_count" || FieldName == "external_token_count" || FieldName == "space_guid_count") {
    // The three counts share one range, so the conditional below picks which field is assigned. A
    // non-zero external_token_count also turns off the comparison in PlanTokens between the map's
    // size and the number of external tokens.
    const auto Count = static_cast<std::uint16_t>(CFGDB_TRY(Number(Node, FieldName, 0xFFFF)));
    (FieldName == "token_count"            ? Header.TokenCount
     : FieldName == "external_token_count" ? Header.ExternalTokenCount
                                           : Header.SpaceGuidCount) = Count;
  } else if (FieldName == "file_tail") {
    Header.FileTail = CFGDB_TRY(HexField(Node, FieldName));
  } else if (FieldName == "first_table_offset") {
    // Where the token table starts; the bytes between the header and it stay 0.
    const auto Offset = static_cast<std::uint32_t>(CFGDB_TRY(Number(Node, FieldName, 0xFFFFFF)));
    // An offset equal to the header's size is allowed and leaves no gap. PlaceTables stacks the
    // other tables and the data area from here, so raising the offset by 16 moves them all by 16.
    if (Offset < sizeof(CONFIG_DATABASE_HEADER))
      return Fail(Node, FieldName,
                  fmt::format("{} would put the token table inside the {}-byte header", Offset,
                              sizeof(CONFIG_DATABASE_HEADER)));
    Header.FirstTableOffset = Offset;
  } else {
    // These only set header fields. Place works out its offsets and length without them, so
    // token_table_offset does not move the token table; first_table_offset does.
    const auto Field = static_cast<std::uint32_t>(CFGDB_TRY(Number(Node, FieldName, 0xFFFFFFFF)));
    if (FieldName == "image_length") Header.ImageLength = Field;
    if (FieldName == "token_table_offset") Header.TokenTableOffset = Field;
    if (FieldName == "external_map_offset") Header.ExternalMapOffset = Field;
    if (FieldName == "space_guid_table_offset") Header.SpaceGuidTableOffset = Field;
    if (FieldName == "string_pool_offset") Header.StringPoolOffset = Field;
    if (FieldName == "size_table_offset") Header.SizeTableOffset = Field;
  }
  return {};
}

// The SKU ids the board declares, each once, kept in ascending order.
ErrorOr<void> SourceReader::ReadSkus(const toml::node &Node, HeaderDef &Header) const {
  const std::string_view FieldName = "skus";
  const auto *Array = Node.as_array();
  if (!Array) return Fail(Node, FieldName, "expected an array of SKU ids, such as [0, 1, 2]");
  // The map both finds duplicates and sorts: [2, 0, 1] becomes 0, 1, 2, while [0, 2, 0] fails at
  // its third entry and cites the first. It keeps the nodes for that message.
  std::map<std::uint8_t, const toml::node *> Seen;
  for (const toml::node &Entry : *Array) {
    const auto Id = static_cast<std::uint8_t>(CFGDB_TRY(Number(Entry, FieldName, 0xFF)));
    const auto [first, fresh] = Seen.emplace(Id, &Entry);
    if (!fresh)
      return Fail(Entry, FieldName,
                  fmt::format("SKU id {} is declared twice (first at {})", Id, Origin(*first->second)));
  }
  // Makes the list present even for an empty array, so that "skus = []" stays distinct from a
  // header without the field.
  Header.Skus.emplace();
  for (const auto &[id, entry] : Seen) Header.Skus->push_back(id);
  Header.SkusOrigin = Origin(Node);
  return {};
}

ErrorOr<void> SourceReader::ReadGuid(const toml::node &Node) {
  Context_ = "guid";
  const auto *Table = Node.as_table();
  if (!Table) return Fail(Node, "", "expected a [[guid]] table");
  const Fields FieldNodes = CFGDB_TRY(Collect(*Table, {"name", "guid"}));
  const toml::node *TheGuid = Find(FieldNodes, "guid");
  if (!TheGuid) return Fail(Node, "guid", "missing");
  std::string Text;
  if (const toml::node *Name = Find(FieldNodes, "name")) {
    Text = CFGDB_TRY(String(*Name, "name"));
    Context_ = "guid " + Quoted(Text);
    CFGDB_TRY(CheckName(*Name, Text, GuidKeys_));
    // A script's GUID word "null" stands for no GUID, so no space is named so.
    if (Text == "null") return Fail(*Name, "name", "\"null\" means no GUID in a script; choose another name");
  }
  // Reached only once the name has passed its checks. A GUID without a name still takes an index
  // in the table but gets no entry in GuidNames_.
  const std::uint16_t Index = Builder_.AddGuid(CFGDB_TRY(GuidText(*TheGuid, "guid")), Text, Origin(*TheGuid));
  if (!Text.empty()) GuidNames_.emplace(Text, Index);
  Context_.clear();
  return {};
}

ErrorOr<void> SourceReader::ReadMap(const toml::node &Node, std::size_t Index) {
  // Counted from 1, so the first [[map]] table is reported as "map entry 1".
  Context_ = fmt::format("map entry {}", Index + 1);
  const auto *Table = Node.as_table();
  if (!Table) return Fail(Node, "", "expected a [[map]] table");
  const Fields FieldNodes = CFGDB_TRY(Collect(*Table, {"token", "local", "space", "space_index", "number"}));
  const toml::node *Tok = Find(FieldNodes, "token");
  const toml::node *Local = Find(FieldNodes, "local");
  // The two tests are equal when both fields are given and also when both are missing, so one
  // comparison refuses either case. The space fields below are tested the same way.
  if ((Tok != nullptr) == (Local != nullptr)) return Fail(Node, "token", "give exactly one of token and local");
  const toml::node *Space = Find(FieldNodes, "space");
  const toml::node *SpaceIndex = Find(FieldNodes, "space_index");
  if ((Space != nullptr) == (SpaceIndex != nullptr))
    return Fail(Node, "space", "give exactly one of space and space_index");
  const toml::node *NumberNode = Find(FieldNodes, "number");
  if (!NumberNode) return Fail(Node, "number", "missing");
  const auto Parsed = static_cast<std::uint32_t>(CFGDB_TRY(Number(*NumberNode, "number", 0xFFFFFFFF)));

  std::uint16_t SpaceAt = 0;
  if (Space) {
    const auto Ref = CFGDB_TRY(GuidRef(*Space, "space"));
    // The reference comes back as either a table index or a GUID itself; interning the latter
    // leaves an index in SpaceAt in both cases.
    SpaceAt = std::holds_alternative<std::uint16_t>(Ref) ? std::get<std::uint16_t>(Ref)
                                                         : Builder_.InternGuid(std::get<Guid>(Ref));
  } else {
    CFGDB_TRY(RequireOdd(*SpaceIndex, "space_index"));
    SpaceAt = static_cast<std::uint16_t>(CFGDB_TRY(Number(*SpaceIndex, "space_index", 0xFFFF)));
  }
  if (Tok) {
    const std::string Name = CFGDB_TRY(String(*Tok, "token"));
    const auto Found = TokenNames_.find(Name);
    if (Found == TokenNames_.end()) return Fail(*Tok, "token", "no token is named " + Quoted(Name));
    FieldOrigins Places;
    for (const auto &[field, value] : FieldNodes) Places[field] = Origin(*value);
    // Mapping a token makes PlanTokens treat it as external and number it after the plain local
    // ones. With A, B and C added in that order and only A external, B is 1, C is 2 and A is 3.
    Builder_.Map(Found->second, SpaceAt, Parsed, Origin(Node), std::move(Places));
  } else {
    CFGDB_TRY(RequireOdd(*Local, "local"));
    // The local number is taken as written instead of following from a token, so it does not adapt
    // when tokens are added or reordered.
    Builder_.MapRaw(static_cast<std::uint16_t>(CFGDB_TRY(Number(*Local, "local", 0xFFFF))), SpaceAt, Parsed);
  }
  Context_.clear();
  return {};
}

namespace {

// The parsed tree lives only until this returns, so what outlasts it has to be copied out of the
// nodes; for places in the file that is Origin's result.
ErrorOr<ImageBuilder> Parse(SourceReader &Reader, std::string_view Text, std::string_view FileName) {
  const toml::table Root = CFGDB_TRY(ParseToml(Text, FileName));
  return Reader.Read(Root);
}

}  // namespace

ErrorOr<ImageBuilder> ParseSource(std::string_view Text, std::string_view FileName) {
  SourceReader Reader(FileName);
  return Parse(Reader, Text, FileName);
}

// Parse errors are passed on unchanged; only failures of Build are looked at for a missing file
// name.
ErrorOr<Image> CompileSource(std::string_view Text, std::string_view FileName) {
  SourceReader Reader(FileName);
  const ImageBuilder Builder = CFGDB_TRY(Parse(Reader, Text, FileName));
  ErrorOr<Image> Img = Builder.Build();
  if (!Img.IsError()) return Img;
  // Messages about a described token, map entry or GUID begin with its
  // place; the others concern the whole file.
  Error Failure = Img.ReleaseError();
  // Avoids naming the file twice. For "a.toml", a message starting with "a.toml:" stays as it is,
  // while one about the external map's entry count gets "a.toml: " put in front.
  if (Failure.Message.starts_with(std::string(FileName) + ":")) return Failure;
  return Error{fmt::format("{}: {}", FileName, Failure.Message)};
}

ErrorOr<Image> CompileSourceFile(const std::string &Path) {
  // The bound keeps a device or a huge file named by mistake from
  // exhausting memory before it is refused.
  const host::FileRead Reading = host::ReadBoundedFile(Path, host::kMaxInputBytes, host::DashPath::FileName);
  // Tested before the general case, which would also catch it, so that the reader's own reason
  // reaches the user.
  if (Reading.Fault == host::ReadFault::TooLarge) return Error{fmt::format("{}: {}", Path, Reading.Why)};
  if (Reading.Fault != host::ReadFault::None) return Error{fmt::format("{}: cannot be read", Path)};
  const std::string &Text = Reading.Bytes;
  // The path doubles as the file name, so messages begin with the path the caller gave.
  return CompileSource(Text, Path);
}

}  // namespace cfgdb::image
