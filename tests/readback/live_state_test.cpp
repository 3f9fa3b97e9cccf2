// The live database read out of memory dumps laid out by hand: a list the
// module left, the scan for it among decoys, the module's own walk rules,
// values written into the zero tail, and every damaged dump refused in
// words without a read past its end.
#include <gtest/gtest.h>

#include <cfgdb/config_database.h>
#include <cfgdb/pi_hob.h>
#include <cfgdb_format/guid_hob.h>
#include <cfgdb_format/le_bytes.h>

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cfgdb_readback/board.h"
#include "cfgdb_readback/live_state.h"
#include "tests/readback/compiled_board.h"

namespace cfgdb::readback {
namespace {

const EFI_GUID kDatabaseName = CONFIG_DATABASE_HOB_GUID_INIT;
const EFI_GUID kCallbackName = SET_CALLBACK_TABLE_HOB_GUID_INIT;
const EFI_GUID kOtherName = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr std::uint32_t kBase = 0x00A00000;

// Two tokens: a u32 in the image and a u16 the zero tail holds.
const char *const kSource = R"(
[header]
current_sku = 0
[[token]]
name = "in_image"
kind = "data"
type = "u32"
value = 7
[[token]]
name = "in_tail"
kind = "data"
type = "u16"
zero_tail = true
)";

Board Compiled() { return CompiledBoard(kSource, "live.toml"); }

// A HOB list laid out from kBase on, HOB by HOB.
struct Layout {
  Bytes Memory;

  std::uint32_t Address() const { return kBase + static_cast<std::uint32_t>(Memory.size()); }
  std::uint32_t Hob(std::uint16_t Type, std::uint16_t Length, const Bytes &Rest = {}) {
    const std::uint32_t At = Address();
    Bytes Head(8, 0);
    WriteU16(Head.data(), Type);
    WriteU16(Head.data() + 2, Length);
    Memory.insert(Memory.end(), Head.begin(), Head.end());
    Memory.insert(Memory.end(), Rest.begin(), Rest.end());
    return At;
  }
  std::uint32_t Guid(const EFI_GUID &Name, const Bytes &Data) {
    Bytes Rest(16);
    std::memcpy(Rest.data(), &Name, 16);
    Rest.insert(Rest.end(), Data.begin(), Data.end());
    return Hob(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<std::uint16_t>(24 + Data.size()), Rest);
  }
  std::uint32_t Handoff() { return Hob(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), Bytes(48, 0)); }
  void End() { Hob(EFI_HOB_TYPE_END_OF_HOB_LIST, 8); }
};

Bytes WorkingDatabase(const Board &Read) {
  Bytes Db = Read.Image;
  Db.resize(Db.size() + ReadU32(Db.data() + offsetof(CONFIG_DATABASE_HEADER, ZeroInitLength)), 0);
  return Db;
}

// What the module leaves: handoff, an unrelated HOB, both of its own, end.
Layout Published(const Board &Read) {
  Layout List;
  List.Handoff();
  List.Guid(kOtherName, Bytes(8, 0x5A));
  List.Guid(kDatabaseName, WorkingDatabase(Read));
  List.Guid(kCallbackName, Bytes(2 * CALLBACK_ROW_BYTES, 0));
  List.End();
  return List;
}

MemoryDump DumpOf(const Layout &List, std::optional<std::uint32_t> HobList = std::nullopt) {
  MemoryDump Dump;
  Dump.Path = "dump.bin";
  Dump.Memory = List.Memory;
  Dump.Base = kBase;
  Dump.HobList = HobList;
  return Dump;
}

TEST(LiveState, ReportsTheValuesSkuAndSlotsTheModuleLeft) {
  const Board Read = Compiled();
  Layout List = Published(Read);
  MemoryDump Dump = DumpOf(List);
  const LiveState Found = ReadLiveState(Dump).ReleaseValue();
  // The sets the module made: token 1 = 0x2a, the zero-tail token 0x1234,
  // SKU 5, and two slots of token 2.
  Bytes &Memory = Dump.Memory;
  std::uint8_t *Db = Memory.data() + (Found.DatabaseHob + 24 - kBase);
  const std::uint32_t TokenTable = ReadU32(Db + offsetof(CONFIG_DATABASE_HEADER, TokenTableOffset));
  WriteU32(Db + (ReadU32(Db + TokenTable) & TOKEN_OFFSET_MASK), 0x2a);
  WriteU16(Db + (ReadU32(Db + TokenTable + 4) & TOKEN_OFFSET_MASK), 0x1234);
  WriteU8(Db + offsetof(CONFIG_DATABASE_HEADER, CurrentSkuId), 5);
  std::uint8_t *Table = Memory.data() + (Found.CallbackHob + 24 - kBase);
  WriteU32(Table + CALLBACK_ROW_BYTES + 4 * 1, 0x0badc0de);
  WriteU32(Table + CALLBACK_ROW_BYTES + 4 * 7, 0x00c0ffee);
  Dump.Symbols[0x00c0ffee] = "recorder 2";

  const LiveState Live = ReadLiveState(Dump).ReleaseValue();
  const nlohmann::ordered_json Report = LiveReport(Dump, Live, &Read, std::nullopt);
  EXPECT_EQ(Report["header"]["current_sku"], 5);
  EXPECT_EQ(Report["header"]["image_length"],
            ReadU32(Read.Image.data() + offsetof(CONFIG_DATABASE_HEADER, ImageLength)));  // as the live bytes hold it
  EXPECT_EQ(Report["tokens"][0]["elements"][0]["value"]["integer"], 0x2a);
  EXPECT_EQ(Report["tokens"][1]["elements"][0]["value"]["integer"], 0x1234);  // not the image's zero
  EXPECT_EQ(Report["tokens"][0]["callbacks"], nlohmann::ordered_json::array());
  EXPECT_EQ(Report["tokens"][1]["callbacks"].dump(),
            R"([{"slot":1,"address":"0x0badc0de"},{"slot":7,"address":"0x00c0ffee","symbol":"recorder 2"}])");
  EXPECT_EQ(Report["memory"]["database"], fmt::format("0x{:08x}", Live.DatabaseHob + 24));
  EXPECT_TRUE(Report["violations"].empty());
}

TEST(LiveState, ScansPastDecoysForTheListThatHoldsTheDatabase) {
  const Board Read = Compiled();
  Layout List;
  List.Hob(0x0003, 16, Bytes(8, 0));
  List.Handoff();  // a decoy that runs into a HOB of length 2
  List.Hob(0x0003, 2);
  List.Hob(0x0003, 8);
  List.Handoff();  // a clean list without the database
  List.End();
  const std::uint32_t Real = List.Handoff();
  Layout Rest = Published(Read);
  List.Memory.insert(List.Memory.end(), Rest.Memory.begin() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE), Rest.Memory.end());
  const ErrorOr<std::uint32_t> Start = FindHobList(DumpOf(List));
  ASSERT_FALSE(Start.IsError()) << Start.GetError().Message;
  EXPECT_EQ(Start.Value(), Real);
}

// The bounded walk finds the HOB the module's own walk finds, stepping
// over a GUID HOB too short for its name and a HOB of another type whose
// bytes 8 to 23 hold the name.
TEST(LiveState, WalksAsTheModuleWalks) {
  const Board Read = Compiled();
  Layout List;
  List.Handoff();
  Bytes Name(16);
  std::memcpy(Name.data(), &kDatabaseName, 16);
  List.Hob(EFI_HOB_TYPE_GUID_EXTENSION, 16, Bytes(Name.begin(), Name.begin() + 8));
  List.Hob(0x0003, 24, Name);
  const std::uint32_t Database = List.Guid(kDatabaseName, WorkingDatabase(Read));
  List.Guid(kCallbackName, Bytes(2 * CALLBACK_ROW_BYTES, 0));
  List.End();
  const MemoryDump Dump = DumpOf(List);
  const LiveState Live = ReadLiveState(Dump).ReleaseValue();
  EXPECT_EQ(Live.DatabaseHob, Database);
  const UINT8 *Module = FindGuidHobFrom(Dump.Memory.data(), &kDatabaseName);
  ASSERT_NE(Module, nullptr);
  EXPECT_EQ(kBase + static_cast<std::uint32_t>(Module - Dump.Memory.data()), Database);
}

// Handoff HOBs on every 8-byte boundary, each stepping onto one chain of
// HOBs that lie off the boundaries and run out of the dump: the scan walks
// the chain once, not once per handoff HOB (a 4 MiB dump of them took
// hours, past the test's time limit, when only boundaries were remembered).
TEST(LiveState, ScanWalksAChainOffTheBoundariesOnce) {
  // At 8k: type 0x0001, HobLength 0x0809 (onto 8k + 2057, off the
  // boundary). At 8k + 1: type 0x0900, HobLength 8, the chain's next HOB.
  const std::uint8_t Pattern[8] = {0x01, 0x00, 0x09, 0x08, 0x00, 0x00, 0x00, 0x00};
  Layout List;
  for (std::size_t Each = 0; Each < (4u << 20) / 8; ++Each) {
    List.Memory.insert(List.Memory.end(), std::begin(Pattern), std::end(Pattern));
  }
  const ErrorOr<std::uint32_t> Start = FindHobList(DumpOf(List));
  ASSERT_TRUE(Start.IsError());
  EXPECT_NE(Start.GetError().Message.find("no handoff HOB starts a list that walks to its end HOB (the first: "),
            std::string::npos)
      << Start.GetError().Message;
}

struct Damage {
  const char *Name;
  std::function<Layout(const Board &)> Lay;
  bool GiveList;  // walk from kBase instead of scanning
  const char *Message;
};

Layout Without(const Board &Read, const EFI_GUID *Skip, const EFI_GUID *Twice) {
  Layout List;
  List.Handoff();
  for (const EFI_GUID *Name : {&kDatabaseName, &kCallbackName}) {
    const Bytes Data = Name == &kDatabaseName ? WorkingDatabase(Read) : Bytes(2 * CALLBACK_ROW_BYTES, 0);
    if (Name != Skip) List.Guid(*Name, Data);
    if (Name == Twice) List.Guid(*Name, Data);
  }
  List.End();
  return List;
}

TEST(LiveState, RefusesDamagedDumpsInWords) {
  const Damage Cases[] = {
      {"no database HOB", [](const Board &B) { return Without(B, &kDatabaseName, nullptr); }, false,
       "dump.bin: the HOB list at 0x00a00000 (3 HOBs) holds no working-database HOB "
       "(EA296D92-0B69-423C-8C28-33B4E0A91268): the module has not started on it, or its start failed"},
      {"two database HOBs", [](const Board &B) { return Without(B, nullptr, &kDatabaseName); }, false,
       "holds 2 working-database HOBs, at 0x00a00038 and "},
      {"database without callbacks", [](const Board &B) { return Without(B, &kCallbackName, nullptr); }, false,
       "holds the working-database HOB at 0x00a00038 but no callback-table HOB "
       "(9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50): the module makes both at start"},
      {"two callback HOBs", [](const Board &B) { return Without(B, nullptr, &kCallbackName); }, false,
       "holds 2 callback-table HOBs"},
      {"list runs out of the dump, given",
       [](const Board &B) {
         Layout List = Published(B);
         List.Memory.resize(List.Memory.size() - 8);  // no end HOB
         return List;
       },
       true, "runs out of the dump (0x00a00000-"},
      {"list runs out of the dump, scanned",
       [](const Board &B) {
         Layout List = Published(B);
         List.Memory.resize(List.Memory.size() - 8);
         return List;
       },
       false, "no HOB list found in 0x00a00000-"},
      {"a HOB ends past the dump",
       [](const Board &B) {
         Layout List = Published(B);
         List.Memory.resize(List.Memory.size() - 12);  // the callback HOB cut short
         return List;
       },
       true, "(type 0x0004, HobLength 88) ends past it"},
      {"a list that loops",
       [](const Board &) {
         Layout List;
         List.Handoff();
         List.Hob(0x0003, 0);
         List.End();
         return List;
       },
       true, "loops: the HOB at 0x00a00038 (type 0x0003) has HobLength 0"},
      {"a HOB shorter than its header",
       [](const Board &) {
         Layout List;
         List.Handoff();
         List.Hob(0x0003, 4);
         List.End();
         return List;
       },
       true, "has HobLength 4, shorter than its 8-byte header, where the module's walk stops"},
      {"no handoff HOB",
       [](const Board &B) {
         Layout List = Published(B);
         WriteU16(List.Memory.data(), 0x0002);
         return List;
       },
       false, "no handoff HOB (type 0x0001) on an 8-byte boundary; give its address with --hob-list"},
      {"database HOB without a header",
       [](const Board &) {
         Layout List;
         List.Handoff();
         List.Guid(kDatabaseName, Bytes(40, 0));
         List.Guid(kCallbackName, {});
         List.End();
         return List;
       },
       false, "holds 40 of data, too few for the 63-byte database header"},
      {"database longer than its HOB",
       [](const Board &B) {
         Layout List;
         List.Handoff();
         List.Guid(kDatabaseName, B.Image);  // the zero tail left out
         List.Guid(kCallbackName, Bytes(2 * CALLBACK_ROW_BYTES, 0));
         List.End();
         return List;
       },
       false, "+ ZeroInitLength 2 bytes, but the working-database HOB at 0x00a00038 holds "},
      {"database shorter than its header",
       [](const Board &B) {
         Layout List;
         List.Handoff();
         Bytes Db = WorkingDatabase(B);
         WriteU32(Db.data() + offsetof(CONFIG_DATABASE_HEADER, ImageLength), 10);
         WriteU32(Db.data() + offsetof(CONFIG_DATABASE_HEADER, ZeroInitLength), 0);
         List.Guid(kDatabaseName, Db);
         List.Guid(kCallbackName, Bytes(2 * CALLBACK_ROW_BYTES, 0));
         List.End();
         return List;
       },
       false, "says ImageLength 10 + ZeroInitLength 0 bytes, fewer than the 63-byte header itself"},
      {"callback table too short",
       [](const Board &B) {
         Layout List;
         List.Handoff();
         List.Guid(kDatabaseName, WorkingDatabase(B));
         List.Guid(kCallbackName, Bytes(CALLBACK_ROW_BYTES, 0));
         List.End();
         return List;
       },
       false, "holds 32 bytes of data, too few for TokenCount 2 rows of 32 bytes"},
  };
  const Board Read = Compiled();
  for (const Damage &Case : Cases) {
    const MemoryDump Dump = DumpOf(Case.Lay(Read), Case.GiveList ? std::optional<std::uint32_t>(kBase) : std::nullopt);
    const ErrorOr<LiveState> Live = ReadLiveState(Dump);
    ASSERT_TRUE(Live.IsError()) << Case.Name;
    EXPECT_NE(Live.GetError().Message.find(Case.Message), std::string::npos)
        << Case.Name << ": " << Live.GetError().Message;
  }
}

TEST(LiveState, ReportsADatabaseThatBreaksTheFormat) {
  const Board Read = Compiled();
  MemoryDump Dump = DumpOf(Published(Read));
  const LiveState Live = ReadLiveState(Dump).ReleaseValue();
  std::uint8_t *Db = Dump.Memory.data() + (Live.DatabaseHob + 24 - kBase);
  WriteU32(Db + offsetof(CONFIG_DATABASE_HEADER, TokenTableOffset), 0xFFF0);
  const nlohmann::ordered_json Report = LiveReport(Dump, ReadLiveState(Dump).ReleaseValue(), nullptr, std::nullopt);
  EXPECT_FALSE(Report["violations"].empty());
}

// A fixed-address value is read where the dump holds its address, and
// only there.
TEST(LiveState, ReadsFixedValuesTheDumpHolds) {
  ErrorOr<Board> Built = CompileBoard(R"(
[[token]]
name = "inside"
kind = "fixed"
type = "u16"
address = 0x00A00000
[[token]]
name = "outside"
kind = "fixed"
type = "u16"
address = 0x00800000
)",
                                      "fixed.toml");
  ASSERT_FALSE(Built.IsError()) << Built.GetError().Message;
  const Board Read = Built.ReleaseValue();
  MemoryDump Dump = DumpOf(Published(Read));
  const nlohmann::ordered_json Report = LiveReport(Dump, ReadLiveState(Dump).ReleaseValue(), &Read, std::nullopt);
  // The handoff HOB's first word is at kBase: type 0x0001.
  EXPECT_EQ(Report["tokens"][0]["elements"][0]["value"].dump(),
            R"({"address":"0x00a00000","in_dump":{"integer":1,"hex":"0x0001"}})");
  EXPECT_EQ(Report["tokens"][1]["elements"][0]["value"].dump(), R"({"address":"0x00800000"})");
  EXPECT_NE(LiveReportText(Report).find("at 0x00a00000, in the dump 0x0001 (1)\n"), std::string::npos);
}

// A dump is refused where its base would carry it past 4 GiB, or the list
// it is told of lies outside it.
TEST(LiveState, LoadsOnlyDumpsInsideTheAddressSpace) {
  const std::string Path = "live-state-" + std::to_string(getpid()) + ".bin";
  {
    std::ofstream Out(Path, std::ios::binary);
    Out << std::string(0x2000, '\0');
  }
  const ErrorOr<MemoryDump> Top = LoadMemoryDump(Path, 0xFFFFE000u, std::nullopt);
  const ErrorOr<MemoryDump> Past = LoadMemoryDump(Path, 0xFFFFF000u, std::nullopt);
  const ErrorOr<MemoryDump> Outside = LoadMemoryDump(Path, 0x1000, 0x2ffc);
  std::remove(Path.c_str());
  EXPECT_FALSE(Top.IsError());
  ASSERT_TRUE(Past.IsError());
  EXPECT_EQ(Past.GetError().Message, "'" + Path + "': 8192 bytes from base 0xfffff000 would reach past 4 GiB");
  ASSERT_TRUE(Outside.IsError());
  EXPECT_EQ(Outside.GetError().Message,
            "'" + Path + "': the HOB list at 0x00002ffc lies outside the dump (0x00001000-0x00002fff)");
}

// A sidecar that is not a regular file is refused before it is opened: a
// FIFO there held the read up for good.
TEST(LiveState, RefusesASidecarThatIsNotAFile) {
  const std::string Path = "live-state-fifo-" + std::to_string(getpid()) + ".bin";
  {
    std::ofstream Out(Path, std::ios::binary);
    Out << std::string(64, '\0');
  }
  ASSERT_EQ(mkfifo(SidecarPath(Path).c_str(), 0600), 0);
  const ErrorOr<MemoryDump> Loaded = LoadMemoryDump(Path, std::nullopt, std::nullopt);
  std::remove(SidecarPath(Path).c_str());
  std::remove(Path.c_str());
  ASSERT_TRUE(Loaded.IsError());
  EXPECT_EQ(Loaded.GetError().Message, "sidecar '" + Path + ".json' of '" + Path + "' is not a regular file");
}

// Two dumps of our runs have the same length; the sidecar's digest tells
// the one it was written with from another.
TEST(LiveState, RefusesTheSidecarOfAnotherDump) {
  const std::string Path = "live-state-other-" + std::to_string(getpid()) + ".bin";
  const Bytes Memory(64, 0);
  {
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Memory.data()), static_cast<std::streamsize>(Memory.size()));
  }
  DumpSidecar Sidecar;
  Sidecar.Base = 0x1000;
  Sidecar.Bytes = Memory.size();
  const auto Load = [&](const Bytes &WrittenWith) {
    Sidecar.Digest = DumpDigest(WrittenWith.data(), WrittenWith.size());
    std::ofstream(SidecarPath(Path)) << SidecarText(Sidecar);
    return LoadMemoryDump(Path, std::nullopt, std::nullopt);
  };
  const ErrorOr<MemoryDump> Own = Load(Memory);
  const ErrorOr<MemoryDump> Other = Load(Bytes(64, 1));
  std::remove(SidecarPath(Path).c_str());
  std::remove(Path.c_str());
  ASSERT_FALSE(Own.IsError()) << Own.GetError().Message;
  EXPECT_EQ(Own.Value().Base, 0x1000u);
  ASSERT_TRUE(Other.IsError());
  EXPECT_EQ(Other.GetError().Message, "sidecar '" + Path + ".json' was written with another dump than '" + Path +
                                          "': its fnv1a64 is not the dump's");
}

TEST(LiveState, SidecarRoundTripsAndRefusesWhatItCannotRead) {
  DumpSidecar Written;
  Written.Base = 0x0100b000;
  Written.Bytes = 4096;
  Written.HobList = 0x0100b1e8;
  Written.TakenBy = "cfgdb run";
  Written.Symbols = {{0x01004489, "recorder 3"}};
  Written.Digest = 0xfedcba9876543210u;
  const DumpSidecar Read = ParseSidecar(SidecarText(Written), "d.json").ReleaseValue();
  EXPECT_EQ(Read.Base, Written.Base);
  EXPECT_EQ(Read.Bytes, Written.Bytes);
  EXPECT_EQ(Read.HobList, Written.HobList);
  EXPECT_EQ(Read.Symbols, Written.Symbols);
  EXPECT_EQ(Read.Digest, Written.Digest);
  const std::pair<const char *, const char *> Bad[] = {
      {"[]", "sidecar 'd.json': not a JSON object"},
      {R"({"cfgdb_memory_dump": 2, "base": "0x0", "bytes": 1})", "\"cfgdb_memory_dump\" is not 1"},
      {R"({"cfgdb_memory_dump": 1, "base": "0x100000000", "bytes": 1})", "\"base\" is not a 32-bit address"},
      {R"({"cfgdb_memory_dump": 1, "base": "0x0", "bytes": -1})", "\"bytes\" is not a length"},
      {R"({"cfgdb_memory_dump": 1, "base": "0x0", "bytes": 1, "symbols": {"x": "a"}})", "symbol 'x'"},
      {R"({"cfgdb_memory_dump": 1, "base": "0x0", "bytes": 1, "symbols": {"0x10": "a\u001b[2Jb"}})",
       "symbol '0x10' has a name with a control character"},
      {R"({"cfgdb_memory_dump": 1, "base": "0x0", "bytes": 1, "fnv1a64": 5})", "\"fnv1a64\" is not a 64-bit hash"},
      {R"({"cfgdb_memory_dump": 1, "base": "0x0", "bytes": 1e400})", "sidecar 'd.json': not JSON"},
      {R"({"cfgdb_memory_dump": 1, "base": "0x0"} trailing)", "sidecar 'd.json': not JSON"},
  };
  for (const auto &[Text, Message] : Bad) {
    const ErrorOr<DumpSidecar> Parsed = ParseSidecar(Text, "d.json");
    ASSERT_TRUE(Parsed.IsError()) << Text;
    EXPECT_NE(Parsed.GetError().Message.find(Message), std::string::npos) << Parsed.GetError().Message;
  }
}

}  // namespace
}  // namespace cfgdb::readback
