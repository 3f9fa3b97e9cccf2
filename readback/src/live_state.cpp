/*
 * Recovers a running module's database and callback table from a memory dump and reports them.
 * LoadMemoryDump reads the dump and checks it against its optional JSON sidecar, which SidecarText
 * writes and ParseSidecar reads. ReadLiveState then finds the HOB list, walks it and copies out
 * the two HOBs' data. LiveReport passes the copy through the ordinary board report and adds what
 * only memory can tell, and LiveReportText prints the result. Addresses are those of the dumped
 * machine, so each is checked with Holds before At turns it into a pointer.
 */
#include "cfgdb_readback/live_state.h"

#include <cfgdb/config_database.h>
#include <cfgdb/pi_hob.h>
#include <cfgdb_format/database_format.h>
#include <cfgdb_format/guid_hob.h>
#include <cfgdb_format/guid_string.h>
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_host/read_file.h>
#include <cfgdb_imagecheck/image_view.h>
#include <cfgdb_script/text.h>
#include <fmt/format.h>

#include <sys/stat.h>

#include "image_reads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace cfgdb::readback {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t kHeaderBytes = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr std::uint32_t kGuidHeadBytes = sizeof(EFI_HOB_GUID_TYPE);
// One past the last 32-bit address, which is why it needs 64 bits.
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
// SidecarText writes this number and ParseSidecar accepts no other, so raising it turns away the
// sidecars already written.
constexpr int kSidecarVersion = 1;

const EFI_GUID kDatabaseHobName = CONFIG_DATABASE_HOB_GUID_INIT;
const EFI_GUID kCallbackHobName = SET_CALLBACK_TABLE_HOB_GUID_INIT;

std::string Hex8(std::uint64_t Value) { return fmt::format("0x{:08x}", Value); }

// Compares by subtraction so that no sum can overflow. With Base 0x1000 and 0x100 bytes, 8 bytes
// at 0x10f8 fit (0xf8 + 8 = 0x100) and 9 do not. The first test keeps Address - Base from
// wrapping.
bool Holds(const MemoryDump &Dump, std::uint64_t Address, std::uint64_t Length) {
  const std::uint64_t Size = Dump.Memory.size();
  return Address >= Dump.Base && Address - Dump.Base <= Size && Length <= Size - (Address - Dump.Base);
}

// Does no check of its own: the caller must have had Holds accept the address and the length it
// goes on to read.
const std::uint8_t *At(const MemoryDump &Dump, std::uint64_t Address) {
  return Dump.Memory.data() + (Address - Dump.Base);
}

// The end shown is the last byte held. An empty dump has none, and the subtraction would name an
// address before the base.
std::string Extent(const MemoryDump &Dump) {
  return Dump.Memory.empty() ? std::string("an empty dump")
                             : fmt::format("{}-{}", Hex8(Dump.Base), Hex8(Dump.Base + Dump.Memory.size() - 1));
}

// A GUID-extension HOB that holds its name, as the module's walk matches one.
bool IsGuidHobNamed(const MemoryDump &Dump, const HobEntry &Hob, const EFI_GUID &Name) {
  // The length test keeps the name comparison inside the HOB, and the caller must already know
  // that the HOB lies inside the dump. An end HOB, for which only the header was checked, fails on
  // its type before its name is touched.
  return Hob.Type == EFI_HOB_TYPE_GUID_EXTENSION && Hob.Length >= kGuidHeadBytes &&
         SameGuidBytes(At(Dump, Hob.Address) + offsetof(EFI_HOB_GUID_TYPE, Name), &Name);
}

// Takes a JSON string and not a JSON number. Whatever ParseNumber faults comes back as nullopt,
// which callers turn into their own message.
std::optional<std::uint64_t> ParseHex(const Json &Node, unsigned Bits) {
  if (!Node.is_string()) return std::nullopt;
  const std::string Text = Node.get<std::string>();
  UINT64 Value = 0;
  if (script::ParseNumber({Text.data(), Text.size()}, Bits, &Value) != script::NumberFault::None) return std::nullopt;
  return Value;
}

std::optional<std::uint32_t> ParseAddress(const Json &Node) {
  const std::optional<std::uint64_t> Value = ParseHex(Node, 32);
  if (!Value) return std::nullopt;
  // The cast relies on ParseNumber having kept the value to the 32 bits asked for.
  return static_cast<std::uint32_t>(*Value);
}

}  // namespace

std::string SidecarPath(const std::string &DumpPath) { return DumpPath + ".json"; }

// This is 64-bit FNV-1a: the byte is XORed in before the multiplication, which wraps by design.
// Sidecars store the result, so a change to the order or either constant would make LoadMemoryDump
// refuse dumps whose sidecars were written before it.
std::uint64_t DumpDigest(const std::uint8_t *Memory, std::size_t Size) {
  std::uint64_t Hash = 0xcbf29ce484222325u;
  for (std::size_t Index = 0; Index < Size; ++Index) {
    Hash = (Hash ^ Memory[Index]) * 0x100000001b3u;
  }
  return Hash;
}

// Keys come out in the order they are set here. An absent HOB list or digest is left out and not
// written as null, because ParseSidecar refuses either key when its value does not parse.
std::string SidecarText(const DumpSidecar &Sidecar) {
  Json Out = Json::object();
  Out["cfgdb_memory_dump"] = kSidecarVersion;
  Out["base"] = Hex8(Sidecar.Base);
  Out["bytes"] = Sidecar.Bytes;
  if (Sidecar.HobList) {
    Out["hob_list"] = Hex8(*Sidecar.HobList);
  }
  if (Sidecar.Digest) {
    Out["fnv1a64"] = fmt::format("0x{:016x}", *Sidecar.Digest);
  }
  Out["taken_by"] = Sidecar.TakenBy;
  Json Symbols = Json::object();
  for (const auto &[Address, Name] : Sidecar.Symbols) {
    Symbols[Hex8(Address)] = Name;
  }
  Out["symbols"] = Symbols;
  return Out.dump(2) + "\n";
}

ErrorOr<DumpSidecar> ParseSidecar(const std::string &Text, const std::string &Path) {
  // The false turns exceptions off, so bad text gives a discarded value that is tested next.
  const Json Document = Json::parse(Text, nullptr, false);
  const auto Fault = [&Path](const std::string &Why) { return Error{fmt::format("sidecar '{}': {}", Path, Why)}; };
  if (Document.is_discarded()) {
    return Fault("not JSON (or a number in it too large to read)");
  }
  if (!Document.is_object()) {
    return Fault("not a JSON object");
  }
  // Document is const, and nlohmann's const operator[] must not be given a missing key, so a
  // contains test goes before each lookup in this function.
  if (!Document.contains("cfgdb_memory_dump") || Document["cfgdb_memory_dump"] != kSidecarVersion) {
    return Fault(fmt::format("\"cfgdb_memory_dump\" is not {}: not a sidecar this cfgdb reads", kSidecarVersion));
  }
  DumpSidecar Sidecar;
  // The base is required: a missing one and a malformed one end in the same error.
  const std::optional<std::uint32_t> Base = Document.contains("base") ? ParseAddress(Document["base"]) : std::nullopt;
  if (!Base) {
    return Fault("\"base\" is not a 32-bit address");
  }
  Sidecar.Base = *Base;
  // A negative, fractional or quoted length fails this test, so the conversion below cannot change
  // the value.
  if (!Document.contains("bytes") || !Document["bytes"].is_number_unsigned()) {
    return Fault("\"bytes\" is not a length");
  }
  Sidecar.Bytes = Document["bytes"].get<std::uint64_t>();
  if (Document.contains("hob_list")) {
    Sidecar.HobList = ParseAddress(Document["hob_list"]);
    // An absent HOB list is allowed, but one that is present and unreadable is an error and is not
    // treated as absent. The digest below follows the same rule.
    if (!Sidecar.HobList) {
      return Fault("\"hob_list\" is not a 32-bit address");
    }
  }
  if (Document.contains("fnv1a64")) {
    Sidecar.Digest = ParseHex(Document["fnv1a64"], 64);
    if (!Sidecar.Digest) {
      return Fault("\"fnv1a64\" is not a 64-bit hash");
    }
  }
  // A value of another type is passed over here without an error, leaving TakenBy at its default.
  if (Document.contains("taken_by") && Document["taken_by"].is_string()) {
    Sidecar.TakenBy = Document["taken_by"].get<std::string>();
  }
  if (Document.contains("symbols")) {
    if (!Document["symbols"].is_object()) {
      return Fault("\"symbols\" is not an object");
    }
    for (const auto &[Key, Name] : Document["symbols"].items()) {
      // The key is wrapped as a JSON string so that it goes through the same parser as the other
      // addresses.
      const std::optional<std::uint32_t> Address = ParseAddress(Json(Key));
      if (!Address || !Name.is_string()) {
        return Fault(fmt::format("symbol '{}' is not a 32-bit address with a name", Key));
      }
      // A name is printed in a line of the table as it stands.
      const std::string Text = Name.get<std::string>();
      // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
      // and count as control characters.
      if (std::any_of(Text.begin(), Text.end(),
                      [](char Each) { return static_cast<unsigned char>(Each) < 0x20 || Each == 0x7f; })) {
        return Fault(fmt::format("symbol '{}' has a name with a control character", Key));
      }
      // If two keys parse to one address, the later name replaces the earlier.
      Sidecar.Symbols[*Address] = Name.get<std::string>();
    }
  }
  return Sidecar;
}

ErrorOr<MemoryDump> LoadMemoryDump(const std::string &Path, std::optional<std::uint32_t> Base,
                                   std::optional<std::uint32_t> HobList) {
  MemoryDump Dump;
  Dump.Path = Path;
  // "-" is standard input, as for every other input, and has no sidecar.
  const std::string Read = CFGDB_TRY(host::ReadInputFile(Path, kMaxDumpBytes));
  Dump.Memory.assign(Read.begin(), Read.end());
  // This base holds only when there is no sidecar; with one, its base is set further down.
  Dump.Base = Base.value_or(0);
  Dump.HobList = HobList;
  const std::string Side = SidecarPath(Path);
  struct stat Status {};
  // A stat that fails for whatever reason counts as no sidecar, and the dump is then read with the
  // caller's values alone.
  if (Path != "-" && stat(Side.c_str(), &Status) == 0) {
    // A FIFO or a device there would hold the read up, or never end it.
    if (!S_ISREG(Status.st_mode)) {
      return Error{fmt::format("sidecar '{}' of '{}' is not a regular file", Side, Path)};
    }
    const std::vector<std::uint8_t> Text = CFGDB_TRY(host::ReadFileBytes(Side, 1u << 20));
    const DumpSidecar Sidecar = CFGDB_TRY(ParseSidecar(std::string(Text.begin(), Text.end()), Side));
    // The length is compared before the digest, which has to run over the whole dump.
    if (Sidecar.Bytes != Dump.Memory.size()) {
      return Error{fmt::format("sidecar '{}' describes {} of memory, but '{}' holds {}", Side,
                               check::CountOfBytes(Sidecar.Bytes), Path, check::CountOfBytes(Dump.Memory.size()))};
    }
    if (Sidecar.Digest && *Sidecar.Digest != DumpDigest(Dump.Memory.data(), Dump.Memory.size())) {
      return Error{fmt::format("sidecar '{}' was written with another dump than '{}': its fnv1a64 is not the dump's",
                               Side, Path)};
    }
    // The caller may repeat the sidecar's base but not contradict it, since the same bytes at
    // another base would shift every address.
    if (Base && *Base != Sidecar.Base) {
      return Error{fmt::format("--base {} disagrees with the base {} that sidecar '{}' gives '{}'", Hex8(*Base),
                               Hex8(Sidecar.Base), Side, Path)};
    }
    if (HobList && Sidecar.HobList && *HobList != *Sidecar.HobList) {
      return Error{fmt::format("--hob-list {} disagrees with the HOB list {} that sidecar '{}' gives", Hex8(*HobList),
                               Hex8(*Sidecar.HobList), Side)};
    }
    Dump.Base = Sidecar.Base;
    // The caller's address fills in where the sidecar gives none; if both give one, they are equal
    // by now.
    Dump.HobList = HobList ? HobList : Sidecar.HobList;
    Dump.Symbols = Sidecar.Symbols;
  }
  // A dump may end exactly at 4 GiB, such as 0x1000 bytes from 0xfffff000. This limit is what lets
  // the walks below cast an address inside the dump to 32 bits without loss.
  if (std::uint64_t{Dump.Base} + Dump.Memory.size() > kAddressSpace) {
    return Error{fmt::format("'{}': {} from base {} would reach past 4 GiB", Path,
                             check::CountOfBytes(Dump.Memory.size()), Hex8(Dump.Base))};
  }
  // This has to wait until the base is settled. Only the first header is checked here; the walk
  // checks the rest.
  if (Dump.HobList && !Holds(Dump, *Dump.HobList, kHeaderBytes)) {
    return Error{
        fmt::format("'{}': the HOB list at {} lies outside the dump ({})", Path, Hex8(*Dump.HobList), Extent(Dump))};
  }
  return Dump;
}

// Returns the HOBs in list order with the end HOB last. Each one before it lies wholly inside the
// dump, which later reads of their data depend on. Each step moves at least a header's length
// forward, so the loop ends.
ErrorOr<std::vector<HobEntry>> WalkHobList(const MemoryDump &Dump, std::uint32_t Start) {
  std::vector<HobEntry> Hobs;
  const std::string From = fmt::format("{}: the HOB list from {}", Dump.Path, Hex8(Start));
  // Kept in 64 bits so that a HOB ending at 4 GiB leads to 0x100000000, which Holds refuses, and
  // not round to address 0.
  std::uint64_t Address = Start;
  for (;;) {
    if (!Holds(Dump, Address, kHeaderBytes)) {
      return Error{fmt::format("{} runs out of the dump ({}): the HOB at {} lies outside it", From, Extent(Dump),
                               Hex8(Address))};
    }
    const HobEntry Hob{static_cast<std::uint32_t>(Address), HobType(At(Dump, Address)), HobLength(At(Dump, Address))};
    // The end HOB is accepted on its type alone, before its length is looked at.
    if (Hob.Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      Hobs.push_back(Hob);
      return Hobs;
    }
    // The next test would catch a zero length too; it is split off so that the message can say the
    // list loops.
    if (Hob.Length == 0) {
      return Error{
          fmt::format("{} loops: the HOB at {} (type 0x{:04x}) has HobLength 0, so a walk never leaves it "
                      "(the module's stops there, short of an end HOB)",
                      From, Hex8(Address), Hob.Type)};
    }
    if (Hob.Length < kHeaderBytes) {
      return Error{
          fmt::format("{} never reaches its end HOB: the HOB at {} (type 0x{:04x}) has HobLength {}, "
                      "shorter than its 8-byte header, where the module's walk stops",
                      From, Hex8(Address), Hob.Type, Hob.Length)};
    }
    if (!Holds(Dump, Address, Hob.Length)) {
      return Error{fmt::format("{} runs out of the dump ({}): the HOB at {} (type 0x{:04x}, HobLength {}) ends past it",
                               From, Extent(Dump), Hex8(Address), Hob.Type, Hob.Length)};
    }
    Hobs.push_back(Hob);
    Address += Hob.Length;
  }
}

// An address already known is returned without a walk. Otherwise the scan returns the first
// handoff HOB whose list reaches its end and holds the working database, or failing that the first
// whose list merely reaches its end.
ErrorOr<std::uint32_t> FindHobList(const MemoryDump &Dump) {
  if (Dump.HobList) {
    return *Dump.HobList;
  }
  // Each address's walk is remembered, aligned or not, so that the scan
  // costs one pass however many handoff HOBs the bytes seem to hold and
  // however their lists run: 0 not walked, 1 broken, 2 clean, 3 clean with
  // the working database ahead.
  const std::uint64_t First = (std::uint64_t{Dump.Base} + 7) & ~std::uint64_t{7};
  const std::uint64_t End = std::uint64_t{Dump.Base} + Dump.Memory.size();
  // One entry per byte, not per 8 bytes, because a HOB's length can lead to an unaligned address.
  std::vector<std::uint8_t> Known(Dump.Memory.size(), 0);
  std::vector<std::pair<std::size_t, bool>> Seen;  // (offset in the dump, a database HOB)
  // Applies the same stopping rules as WalkHobList, but gives a verdict in place of a message.
  // Seen is cleared on each call and shared only to reuse its storage.
  const auto Walk = [&](std::uint64_t Start) -> std::uint8_t {
    Seen.clear();
    std::uint64_t Address = Start;
    std::uint8_t Result = 1;
    for (;;) {
      // Nothing is recorded for this address, which may have no slot in Known; the HOBs that led
      // here are marked broken.
      if (!Holds(Dump, Address, kHeaderBytes)) break;
      const std::size_t Offset = static_cast<std::size_t>(Address - Dump.Base);
      // From here on the list is one already walked, so its verdict covers the remainder and the
      // walk can stop.
      if (Known[Offset] != 0) {
        Result = Known[Offset];
        break;
      }
      const HobEntry Hob{static_cast<std::uint32_t>(Address), HobType(At(Dump, Address)), HobLength(At(Dump, Address))};
      if (Hob.Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
        Seen.emplace_back(Offset, false);
        Result = 2;
        break;
      }
      // Result is still 1 here, so this HOB and those leading to it are recorded as broken.
      if (Hob.Length < kHeaderBytes || !Holds(Dump, Address, Hob.Length)) {
        Seen.emplace_back(Offset, false);
        break;
      }
      Seen.emplace_back(Offset, IsGuidHobNamed(Dump, Hob, kDatabaseHobName));
      Address += Hob.Length;
    }
    // Runs backwards because a verdict depends on what follows. For handoff, database, other, end,
    // the last two get 2 and the first two get 3. A broken list stays 1 even if it passes a
    // database HOB.
    for (auto Each = Seen.rbegin(); Each != Seen.rend(); ++Each) {
      if (Result != 1 && Each->second) Result = 3;
      Known[Each->first] = Result;
    }
    return Result;
  };
  std::optional<std::uint32_t> FirstClean;
  std::optional<std::uint32_t> FirstHandoff;
  // The bound keeps a whole header inside the dump, so type and length can be read without a Holds
  // call.
  for (std::uint64_t Address = First; Address + kHeaderBytes <= End; Address += 8) {
    if (HobType(At(Dump, Address)) != EFI_HOB_TYPE_HANDOFF || HobLength(At(Dump, Address)) < kHeaderBytes) {
      continue;
    }
    FirstHandoff = FirstHandoff.value_or(static_cast<std::uint32_t>(Address));
    const std::uint8_t Result = Walk(Address);
    if (Result == 3) {
      return static_cast<std::uint32_t>(Address);
    }
    // A clean list without the database is only noted, as a later one may still hold it.
    if (Result == 2 && !FirstClean) {
      FirstClean = static_cast<std::uint32_t>(Address);
    }
  }
  if (FirstClean) {
    return *FirstClean;
  }
  std::string Why = "no handoff HOB (type 0x0001) on an 8-byte boundary";
  if (FirstHandoff) {
    // Walks the first candidate again for its error text, which Walk does not keep. No list was
    // clean, so this walk fails by the same rules, and the "?" is only a fallback.
    const ErrorOr<std::vector<HobEntry>> Broken = WalkHobList(Dump, *FirstHandoff);
    Why = fmt::format("no handoff HOB starts a list that walks to its end HOB (the first: {})",
                      Broken.IsError() ? Broken.GetError().Message : std::string("?"));
  }
  return Error{
      fmt::format("{}: no HOB list found in {}: {}; give its address with --hob-list", Dump.Path, Extent(Dump), Why)};
}

// The checks run in the order in which they make the next read possible: list, HOBs, header,
// database, callback table. The result holds copies, so it does not point into the dump.
ErrorOr<LiveState> ReadLiveState(const MemoryDump &Dump) {
  LiveState Live;
  Live.HobList = CFGDB_TRY(FindHobList(Dump));
  const std::vector<HobEntry> Hobs = CFGDB_TRY(WalkHobList(Dump, Live.HobList));
  std::vector<HobEntry> Databases;
  std::vector<HobEntry> Tables;
  for (const HobEntry &Hob : Hobs) {
    // All matches are gathered, not just the first, so that a second one can be reported.
    if (IsGuidHobNamed(Dump, Hob, kDatabaseHobName)) Databases.push_back(Hob);
    if (IsGuidHobNamed(Dump, Hob, kCallbackHobName)) Tables.push_back(Hob);
  }
  const std::string List = fmt::format("{}: the HOB list at {}", Dump.Path, Hex8(Live.HobList));
  if (Databases.empty()) {
    return Error{
        fmt::format("{} ({} HOBs) holds no working-database HOB ({}): the module has not started on it, or "
                    "its start failed",
                    List, Hobs.size(), format::GuidString(&kDatabaseHobName))};
  }
  if (Databases.size() > 1) {
    return Error{
        fmt::format("{} holds {} working-database HOBs, at {} and {}: the module serves only the first, so "
                    "this is not a list it left",
                    List, Databases.size(), Hex8(Databases[0].Address), Hex8(Databases[1].Address))};
  }
  const std::string Hob = fmt::format("the working-database HOB at {}", Hex8(Databases[0].Address));
  if (Tables.empty()) {
    return Error{fmt::format("{} holds {} but no callback-table HOB ({}): the module makes both at start", List, Hob,
                             format::GuidString(&kCallbackHobName))};
  }
  if (Tables.size() > 1) {
    return Error{fmt::format("{} holds {} callback-table HOBs, at {} and {}: the module makes one", List, Tables.size(),
                             Hex8(Tables[0].Address), Hex8(Tables[1].Address))};
  }
  Live.DatabaseHob = Databases[0].Address;
  Live.CallbackHob = Tables[0].Address;
  // The walk has shown that the whole HOB is in the dump, so its data can be read up to
  // GuidHobDataLength.
  const std::uint8_t *Data = At(Dump, Live.DatabaseHob) + kGuidHeadBytes;
  const std::uint32_t DataBytes = GuidHobDataLength(At(Dump, Live.DatabaseHob));
  // This has to come before DatabaseLength, which reads fields of the header.
  if (DataBytes < sizeof(CONFIG_DATABASE_HEADER)) {
    return Error{fmt::format("{}: {} holds {} of data, too few for the {}-byte database header", Dump.Path, Hob,
                             DataBytes, sizeof(CONFIG_DATABASE_HEADER))};
  }
  if (DatabaseLength(Data) > DataBytes) {
    return Error{
        fmt::format("{}: the working database's header asks for ImageLength {} + ZeroInitLength {} bytes, "
                    "but {} holds {} of data",
                    Dump.Path, ImageLength(Data), ZeroInitLength(Data), Hob, check::CountOfBytes(DataBytes))};
  }
  // Lengths of 0 + 0 would pass the test above but give a copy too short for the header fields
  // that LiveBoard and LiveReport use.
  if (DatabaseLength(Data) < sizeof(CONFIG_DATABASE_HEADER)) {
    return Error{
        fmt::format("{}: the working database's header in {} says ImageLength {} + ZeroInitLength {} bytes, "
                    "fewer than the {}-byte header itself",
                    Dump.Path, Hob, ImageLength(Data), ZeroInitLength(Data), sizeof(CONFIG_DATABASE_HEADER))};
  }
  // Copies what the header asks for; data the HOB holds beyond that is left out.
  Live.Database.assign(Data, Data + DatabaseLength(Data));
  const std::uint32_t TableBytes = GuidHobDataLength(At(Dump, Live.CallbackHob));
  // Rows counts bytes, not rows, and is widened so that a large token count cannot wrap and pass
  // the test.
  const std::uint64_t Rows = std::uint64_t{TokenCount(Data)} * CALLBACK_ROW_BYTES;
  if (Rows > TableBytes) {
    return Error{fmt::format(
        "{}: the callback-table HOB at {} holds {} of data, too few for TokenCount {} rows of "
        "{} bytes",
        Dump.Path, Hex8(Live.CallbackHob), check::CountOfBytes(TableBytes), TokenCount(Data), CALLBACK_ROW_BYTES)};
  }
  const std::uint8_t *Table = At(Dump, Live.CallbackHob) + kGuidHeadBytes;
  Live.CallbackTable.assign(Table, Table + Rows);
  return Live;
}

// Names, if given, supplies everything but the path and the image, which are replaced by the
// dump's.
Board LiveBoard(const MemoryDump &Dump, const LiveState &Live, const Board *Names) {
  Board Out;
  if (Names != nullptr) {
    Out = *Names;
  }
  Out.Path = Dump.Path;
  Out.Image = Live.Database;
  // The copy has real bytes where the image file has only a zero tail, so the whole of it is
  // declared as image. Lengths 3000 + 1000 become 4000 + 0, and their sum is unchanged.
  // Live.Database keeps the header as it was found.
  WriteU32(Out.Image.data() + offsetof(CONFIG_DATABASE_HEADER, ImageLength),
           static_cast<std::uint32_t>(Live.Database.size()));
  WriteU32(Out.Image.data() + offsetof(CONFIG_DATABASE_HEADER, ZeroInitLength), 0);
  return Out;
}

nlohmann::ordered_json LiveReport(const MemoryDump &Dump, const LiveState &Live, const Board *Names,
                                  std::optional<std::uint8_t> Sku, bool AllElements, std::size_t MaxBytes) {
  const std::uint8_t *Db = Live.Database.data();
  // AllElements wins over Sku. Without either, the SKU set in the live database chooses which
  // elements are served.
  const std::optional<std::uint8_t> Served =
      AllElements ? std::optional<std::uint8_t>() : std::optional<std::uint8_t>(Sku.value_or(CurrentSkuId(Db)));
  Json Report = BoardReport(LiveBoard(Dump, Live, Names), Served, MaxBytes);
  // The current SKU was passed only to choose elements; the report names a SKU only if the caller
  // asked for one.
  if (!Sku) {
    Report.erase("sku");
  }
  // Puts back the lengths found in memory, which LiveBoard had rewritten for the report.
  Report["header"]["image_length"] = ImageLength(Db);
  Report["header"]["zero_init_length"] = ZeroInitLength(Db);
  Report["zero_tail"] = {{"offset", ImageLength(Db)}, {"length", ZeroInitLength(Db)}};
  for (Json &Token : Report["tokens"]) {
    const std::uint32_t Number = Token["number"].get<std::uint32_t>();
    // A fixed-address value the dump also holds is read there.
    const std::uint32_t Width =
        Token.contains("max_size") ? Token["max_size"].get<std::uint32_t>() : Token["datum_size"].get<std::uint32_t>();
    for (Json &Element : Token["elements"]) {
      Json &Value = Element["value"];
      const std::optional<std::uint32_t> Address =
          Value.contains("address") ? ParseAddress(Value["address"]) : std::nullopt;
      // The value is added only if its full width is in the dump; otherwise the element keeps just
      // its address.
      if (Address && Holds(Dump, *Address, Width)) {
        const Bytes Held(At(Dump, *Address), At(Dump, *Address) + Width);
        std::string Text;
        for (const std::uint8_t Byte : Held) {
          Text += fmt::format("{}{:02x}", Text.empty() ? "" : " ", Byte);
        }
        // A typed value is shown as a number with two hex digits per byte: bytes 34 12 give 4660
        // and 0x1234. A token with datum size 0 is shown as raw bytes.
        Value["in_dump"] =
            Token["datum_size"] != 0
                ? Json{{"integer", TypedNumber(Held)}, {"hex", fmt::format("0x{:0{}x}", TypedNumber(Held), 2 * Width)}}
                : Json{{"bytes", Text}};
      }
    }
    Json Slots = Json::array();
    for (std::uint32_t Slot = 0; Slot < CALLBACK_SLOTS_PER_TOKEN; ++Slot) {
      const std::uint32_t Address = ReadU32(Live.CallbackTable.data() + CallbackSlotOffset(Number, Slot));
      // A slot holding 0 is left out, so each entry carries its slot number. A token with no
      // callbacks still gets an empty array.
      if (Address == 0) continue;
      Slots.push_back({{"slot", Slot}, {"address", Hex8(Address)}});
      // A name is found only for exactly the address in the slot, not for one inside a function.
      if (const auto Symbol = Dump.Symbols.find(Address); Symbol != Dump.Symbols.end()) {
        Slots.back()["symbol"] = Symbol->second;
      }
    }
    Token["callbacks"] = Slots;
  }
  const std::uint32_t DbAddress = Live.DatabaseHob + kGuidHeadBytes;
  // The report is built anew because the ordered JSON prints keys as inserted, and "memory" is to
  // stand near the top.
  Json Out = Json::object();
  Out["image"] = Dump.Path;
  Out["image_bytes"] = Live.Database.size();
  Out["memory"] = {{"dump", Dump.Path},
                   {"base", Hex8(Dump.Base)},
                   {"bytes", Dump.Memory.size()},
                   {"hob_list", Hex8(Live.HobList)},
                   {"database_hob", Hex8(Live.DatabaseHob)},
                   {"database", Hex8(DbAddress)},
                   {"database_bytes", Live.Database.size()},
                   {"callback_hob", Hex8(Live.CallbackHob)},
                   {"callback_table", Hex8(Live.CallbackHob + kGuidHeadBytes)}};
  for (auto &[Key, Value] : Report.items()) {
    // The two keys set above are skipped so that they keep their values. The others are moved, so
    // Report must not be read after this loop.
    if (Key != "image" && Key != "image_bytes") Out[Key] = std::move(Value);
  }
  return Out;
}

// Needs a report made by LiveReport: "memory" is looked up in a const object, where it has to
// exist.
std::string LiveReportText(const nlohmann::ordered_json &Report) {
  const Json &Memory = Report["memory"];
  std::string Out = fmt::format(
      "memory {}: {} from {}; HOB list at {}, working database at {} ({}, its HOB at {}), callback table at {}\n",
      Memory["dump"].get<std::string>(), check::CountOfBytes(Memory["bytes"].get<std::uint64_t>()),
      Memory["base"].get<std::string>(), Memory["hob_list"].get<std::string>(), Memory["database"].get<std::string>(),
      check::CountOfBytes(Memory["database_bytes"].get<std::uint64_t>()), Memory["database_hob"].get<std::string>(),
      Memory["callback_table"].get<std::string>());
  return Out + ReportText(Report);
}

}  // namespace cfgdb::readback
