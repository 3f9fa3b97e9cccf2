// cfgdb_bench: what the module's calls cost, measured on the host build of
// the module inside the simulated PEI foundation. The same program is built
// twice: as cfgdb_bench over the -O2 host build, and as
// cfgdb_bench_firmware_flags over the module compiled with the firmware
// build's own flags. The callgrind probes also count the floor (floor.h).
//
//   cfgdb_bench [time] [--reps N] [--batch-ms MS]   steady-clock tables
//   valgrind --tool=callgrind cfgdb_bench count     one callgrind dump per probe
//
// The module caches nothing between calls (it owns no writable static
// data), so every member finds its database by walking the HOB list, the
// size table is summed from the first token on, GUIDs are searched
// linearly and the space walk rescans the external map. Each table below
// varies one of those lengths and holds everything else still.
#include <cfgdb/config_ppi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "floor.h"
#include "harness.h"
#include "images.h"
#include "member_image.h"

namespace cfgdb::bench {

namespace {

using test::ModuleRun;

// ---- The operations, each one consumer call answering a number to check.

std::uint64_t GetLocal32Data(ModuleRun &R) { return R.Extended()->GetLocal32(SmallDatabase::kData32); }

// The GUID is a static, so at most the first call pays for building it and the later ones hold
// only the lookup and the read.
std::uint64_t Get32External(ModuleRun &R) {
  static const EFI_GUID Space = SpaceGuid(0);
  return R.Standard()->Get32(&Space, SmallDatabase::kExternalNumber);
}

std::uint64_t SetLocal32Data(ModuleRun &R) { return R.Extended()->SetLocal32(SmallDatabase::kData32, 0x600DF00D); }

std::uint64_t Set32External(ModuleRun &R) {
  static const EFI_GUID Space = SpaceGuid(0);
  return R.Standard()->Set32(&Space, SmallDatabase::kExternalNumber, 0xFEEDFACE);
}

// Size is set afresh on every call because the member takes it by pointer and may write a new
// value back. Bytes is const static storage, so the const_cast holds only while SetLocalPtr reads
// from the buffer and does not write to it.
std::uint64_t SetLocalPtrBuffer(ModuleRun &R) {
  static const std::uint8_t Bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  UINTN Size = sizeof Bytes;
  return R.Extended()->SetLocalPtr(SmallDatabase::kBuffer, &Size, const_cast<std::uint8_t *>(Bytes));
}

// The floor's counterparts of the operations above (floor.h).
std::uint64_t FloorGetLocal32Data(ModuleRun &) { return floor::GetLocal32(SmallDatabase::kData32); }
std::uint64_t FloorGet32External(ModuleRun &) {
  static const EFI_GUID Space = SpaceGuid(0);
  return floor::Get32(&Space, SmallDatabase::kExternalNumber);
}
// Token and value must stay the same as in SetLocal32Data. CountInstructions pairs the two, and
// the comparison means something only while both sides do the same work.
std::uint64_t FloorSetLocal32Data(ModuleRun &) { return floor::SetLocal32(SmallDatabase::kData32, 0x600DF00D); }
std::uint64_t FloorSet32External(ModuleRun &) {
  static const EFI_GUID Space = SpaceGuid(0);
  return floor::Set32(&Space, SmallDatabase::kExternalNumber, 0xFEEDFACE);
}
std::uint64_t FloorSetLocalPtrBuffer(ModuleRun &) {
  static const std::uint8_t Bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  UINTN Size = sizeof Bytes;
  return floor::SetLocalPtr(SmallDatabase::kBuffer, &Size, Bytes);
}

// A full walk of the token spaces, from NULL until the walk answers
// EFI_NOT_FOUND; answers the number of spaces seen.
std::uint64_t WalkSpaces(ModuleRun &R) {
  // Every status other than EFI_SUCCESS ends the loop, so a walk that fails early shows up as a
  // count below the expected one. With 16 spaces the loop makes 17 calls: 16 that succeed and a
  // last one that finds nothing more.
  const EFI_GUID *Cursor = nullptr;
  std::uint64_t Seen = 0;
  while (R.Standard()->GetNextTokenSpace(&Cursor) == EFI_SUCCESS) ++Seen;
  return Seen;
}

// A full walk of one space's token numbers, from 0 until the walk answers
// EFI_NOT_FOUND; answers the number of tokens seen.
std::uint64_t WalkTokens(ModuleRun &R) {
  static const EFI_GUID Space = SpaceGuid(0);
  // Cursor is both input and output: each call reads the number it was left at and replaces it
  // with the next one. It starts again at 0 here, so every operation is a whole walk and nothing
  // carries over from the previous one.
  UINTN Cursor = 0;
  std::uint64_t Seen = 0;
  while (R.Standard()->GetNextToken(&Space, &Cursor) == EFI_SUCCESS) ++Seen;
  return Seen;
}

// The loop has the same shape as in WalkSpaces, so both sides of a comparison carry the same
// counting overhead and differ only in the calls made.
std::uint64_t FloorWalkSpaces(ModuleRun &) {
  const EFI_GUID *Cursor = nullptr;
  std::uint64_t Seen = 0;
  while (floor::GetNextTokenSpace(&Cursor) == EFI_SUCCESS) ++Seen;
  return Seen;
}

std::uint64_t FloorWalkTokens(ModuleRun &) {
  static const EFI_GUID Space = SpaceGuid(0);
  UINTN Cursor = 0;
  std::uint64_t Seen = 0;
  while (floor::GetNextToken(&Space, &Cursor) == EFI_SUCCESS) ++Seen;
  return Seen;
}

constexpr std::uint64_t kBufferBytes = 0x04030201;  // 01 02 03 04 read low byte first

// A NULL pointer gives 0, which matches none of the expected values in this program, so a failed
// pointer call ends as a wrong answer and not as a crash. The memcpy allows a buffer at any
// alignment, and reading through the pointer makes the access part of the measured operation.
std::uint64_t ReadFirstWord(const void *At) {
  std::uint32_t Word = 0;
  if (At != nullptr) std::memcpy(&Word, At, sizeof Word);
  return Word;
}

// Operations on buffer token Token: its size, a read of its first four
// bytes, and a write of four bytes.
constexpr auto SizeOf = [](UINTN Token) {
  // The token is captured by value, so the callable stays valid after SizeOf has returned and can
  // be handed on to Time or ProbeWithFloor.
  return [Token](ModuleRun &M) -> std::uint64_t { return M.Extended()->GetLocalSize(Token); };
};
constexpr auto ReadOf = [](UINTN Token) {
  return [Token](ModuleRun &M) { return ReadFirstWord(M.Extended()->GetLocalPtr(Token)); };
};
constexpr auto WriteOf = [](UINTN Token) {
  // Both locals are rebuilt on each call, since Length is passed by pointer and must be 4 every
  // time. The bytes are the ones behind kBufferBytes, so a read after this write still gives
  // 0x04030201.
  return [Token](ModuleRun &M) -> std::uint64_t {
    std::uint8_t Bytes[4] = {1, 2, 3, 4};
    UINTN Length = sizeof Bytes;
    return M.Extended()->SetLocalPtr(Token, &Length, Bytes);
  };
};

constexpr auto FloorSizeOf = [](UINTN Token) {
  return [Token](ModuleRun &) -> std::uint64_t { return floor::GetLocalSize(Token); };
};
constexpr auto FloorReadOf = [](UINTN Token) {
  return [Token](ModuleRun &) { return ReadFirstWord(floor::GetLocalPtr(Token)); };
};
constexpr auto FloorWriteOf = [](UINTN Token) {
  // The bytes and the length repeat those of WriteOf; a change to one of the two has to be made in
  // the other as well.
  return [Token](ModuleRun &) -> std::uint64_t {
    std::uint8_t Bytes[4] = {1, 2, 3, 4};
    UINTN Length = sizeof Bytes;
    return floor::SetLocalPtr(Token, &Length, Bytes);
  };
};

// ---- The parameters the tables vary.

constexpr std::uint32_t kHobsAhead[] = {0, 16, 256};
// A HOB's length field has 16 bits. 2000 tokens x 32 bytes are 64000 and fit, while 2048 tokens
// would already need 65536.
constexpr std::uint32_t kBufferTokens = 2000;  // the callback table (32 bytes a token) must fit one HOB
// These are token numbers, not array positions: they start at 1, and the largest may not exceed
// kBufferTokens.
constexpr std::uint32_t kBufferIndexes[] = {1, 10, 100, 1000, 2000};
constexpr std::uint32_t kGuidTableSizes[] = {1, 16, 256};
// Held constant while the GUID table grows, so table 3 changes one search length per axis. The
// positions tried there are derived from it.
constexpr std::uint32_t kMapEntries = 1024;
constexpr std::uint32_t kSpaceCounts[] = {1, 16, 64, 256, 1024};
constexpr std::uint32_t kSpaceTokens[] = {16, 256, 1024};
constexpr std::uint32_t kTokensPerSpace[] = {1, 4, 16, 64};

// Used for row names and probe names: 1 gives "1 GUID", 256 gives "256 GUIDs".
std::string Plural(std::uint32_t N, const char *One, const char *Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

// ---- The timed tables.

void TimeHobWalks() {
  // The HOB headings are written out here while the cells come from kHobsAhead, so both must
  // change together: one name, three timings and the walk count make five columns.
  Table T("1. Members vs. HOBs ahead of the module's own (ns per call; walks = HOB-list walks per call)",
          {"call", "0 HOBs", "16 HOBs", "256 HOBs", "walks"});
  // Op is a plain function pointer, which is enough because these operations capture nothing.
  // Expected is a value for the reads and a status for the writes.
  struct Row {
    const char *Name;
    std::uint64_t (*Op)(ModuleRun &);
    std::uint64_t Expected;
  };
  const Row Rows[] = {
      {"GetLocal32 (data token)", GetLocal32Data, SmallDatabase::kData32Value},
      {"Get32 (GUID, 1 space, 1 entry)", Get32External, SmallDatabase::kExternalValue},
      {"SetLocal32 (data token)", SetLocal32Data, EFI_SUCCESS},
      {"Set32 (GUID, 1 space, 1 entry)", Set32External, EFI_SUCCESS},
      {"SetLocalPtr (4 of 8 bytes)", SetLocalPtrBuffer, EFI_SUCCESS},
  };
  for (const Row &R : Rows) {
    std::vector<std::string> Cells{R.Name};
    for (const std::uint32_t Hobs : kHobsAhead) {
      // The image is rebuilt for each length, so the number of HOBs ahead is the only thing that
      // differs between the cells of a row.
      const SmallDatabase Db = MakeSmallDatabase(Hobs);
      Cells.push_back(Ns(Time(R.Name, Db.From, R.Op, R.Expected)));
    }
    // The walks are counted as calls of the GetHobList service. The image without HOBs ahead is
    // enough for this, since the column gives the number of walks and not their length.
    Cells.push_back(std::to_string(Tally(MakeSmallDatabase(0).From, R.Op).GetHobList));
    T.Row(Cells);
  }
  T.Note("Every walk starts at the first HOB and compares the name of each GUID HOB ahead of the database HOB.");
  T.Print();
}

void TimeSizeTable() {
  std::vector<std::string> Heads{"call \\ token number"};
  for (const std::uint32_t I : kBufferIndexes) Heads.push_back(std::to_string(I));
  Table T("2. Size table: " + std::to_string(kBufferTokens) +
              " buffer tokens of 4 bytes, ns per call vs. token number (0 HOBs ahead)",
          Heads);
  // Both images are built once and shared by all cells of their rows, so along a row only the
  // token number changes.
  const Setup Plain = MakeBufferDatabase(kBufferTokens, false);
  const Setup Sku = MakeBufferDatabase(kBufferTokens, true);
  // MakeOp is a generic parameter because SizeOf, ReadOf and WriteOf are lambdas of different
  // types. It is called once per column to bind that column's token, and Expected therefore has to
  // hold for every token in the row.
  const auto AddRow = [&T](const std::string &Name, const Setup &From, auto MakeOp, std::uint64_t Expected) {
    std::vector<std::string> Cells{Name};
    for (const std::uint32_t Token : kBufferIndexes) {
      Cells.push_back(Ns(Time(Name + ", token " + std::to_string(Token), From, MakeOp(Token), Expected)));
    }
    T.Row(Cells);
  };
  // The plain and the SKU rows expect the same answers, so the difference between their times
  // comes from the layout of the database and not from other data.
  AddRow("GetLocalSize", Plain, SizeOf, 4);
  AddRow("GetLocalPtr (read)", Plain, ReadOf, kBufferBytes);
  AddRow("SetLocalPtr (4 bytes)", Plain, WriteOf, EFI_SUCCESS);
  AddRow("GetLocalSize, SKU buffers", Sku, SizeOf, 4);
  AddRow("GetLocalPtr, SKU buffers", Sku, ReadOf, kBufferBytes);
  AddRow("SetLocalPtr, SKU buffers", Sku, WriteOf, EFI_SUCCESS);
  T.Note("A token's size-table run starts after the runs of all tokens below it, so finding it sums the lower");
  T.Note("descriptors. A plain buffer read needs no size; a SKU buffer read needs the run for its stride, and a");
  T.Note("write finds it once for its size checks, its stride and the new current size.");
  T.Print();
}

void TimeGuidReads() {
  Table T("3. GUID read: Get32 vs. GUID-table size (the space's GUID last) and map position, " +
              std::to_string(kMapEntries) + " map entries, ns per call",
          {"GUID table \\ map position", "first", "middle", "last"});
  // With 1024 entries the positions are 0, 512 and 1023, counted from zero; kMapEntries itself
  // would lie one past the end.
  const std::uint32_t Positions[] = {0, kMapEntries / 2, kMapEntries - 1};
  for (const std::uint32_t Guids : kGuidTableSizes) {
    const GuidDatabase Db = MakeGuidDatabase(Guids, kMapEntries);
    std::vector<std::string> Cells{Plural(Guids, "GUID", "GUIDs")};
    for (const std::uint32_t P : Positions) {
      // The number is also passed as the expected value: each entry read here holds its own token
      // number. Position 512 must answer kFirstNumber + 512, so a lookup that stops at a
      // neighbouring entry is noticed.
      const std::uint32_t Number = GuidDatabase::kFirstNumber + P;
      // A local copy lets the lambda below capture the GUID by value, so the pointer given to
      // Get32 refers to the callable's own copy and not to Db.
      const EFI_GUID Space = Db.Space;
      Cells.push_back(Ns(Time("Get32 at map position " + std::to_string(P), Db.From,
                              [Space, Number](ModuleRun &M) -> std::uint64_t {
                                return M.Standard()->Get32(&Space, Number);
                              },
                              Number)));
    }
    T.Row(Cells);
  }
  T.Note("The GUID is found by comparing table entries in order, then the map is scanned from its first entry.");
  T.Print();
}

void TimeWalks() {
  {
    std::vector<std::string> Heads{"map layout \\ spaces"};
    for (const std::uint32_t S : kSpaceCounts) Heads.push_back(std::to_string(S));
    Table T("4a. GetNextTokenSpace: a full walk (spaces + 1 calls), ns per walk", Heads);
    std::vector<std::string> Walk{"1 token per space"}, PerCall{"  the same, ns per call"};
    for (const std::uint32_t S : kSpaceCounts) {
      // One token per space makes the map exactly as long as the list of spaces. The expected
      // result is the count S, so a walk that skips or repeats a space does not pass as a timing.
      const Timing Got = Time("space walk of " + std::to_string(S), MakeSpaceDatabase(S, 1, false), WalkSpaces, S);
      Walk.push_back(Ns(Got));
      // The divisor includes the final call that finds no further space. For S = 1 the walk time
      // is shared by 2 calls, for S = 1024 by 1025.
      PerCall.push_back(Ns(Got.MedianNs / (S + 1)));
    }
    T.Row(Walk);
    T.Row(PerCall);
    T.Print();
  }
  {
    std::vector<std::string> Heads{"map layout \\ tokens per space"};
    for (const std::uint32_t N : kTokensPerSpace) Heads.push_back(std::to_string(N));
    Table T("4b. GetNextTokenSpace: 16 spaces, a full walk vs. tokens per space (map entries = 16 x tokens), ns per walk",
            Heads);
    // Both rows use maps of equal length, 16 x 64 = 1024 entries in the last column, and differ
    // only in the order of the entries. That separates the cost of the order from the cost of the
    // length.
    for (const bool Interleaved : {false, true}) {
      std::vector<std::string> Cells{Interleaved ? "interleaved (round-robin)" : "grouped (each space together)"};
      for (const std::uint32_t N : kTokensPerSpace) {
        Cells.push_back(Ns(Time("space walk of 16 x " + std::to_string(N), MakeSpaceDatabase(16, N, Interleaved),
                                WalkSpaces, 16)));
      }
      T.Row(Cells);
    }
    T.Note("Each step finds the current space in the GUID table and its first map entry from the start of the map,");
    T.Note("then tests every later entry of another space against the entries before it.");
    T.Print();
  }
  {
    std::vector<std::string> Heads{"walk \\ tokens in the space"};
    for (const std::uint32_t N : kSpaceTokens) Heads.push_back(std::to_string(N));
    Table T("4c. GetNextToken: a full walk of one space (tokens + 1 calls), ns per walk", Heads);
    std::vector<std::string> Walk{"full walk"}, PerCall{"  ns per call"};
    for (const std::uint32_t N : kSpaceTokens) {
      // A single space keeps the GUID search at its shortest, so the growth along the row comes
      // from the scan over the token entries.
      const Timing Got = Time("token walk of " + std::to_string(N), MakeSpaceDatabase(1, N, false), WalkTokens, N);
      Walk.push_back(Ns(Got));
      // As in 4a, the call that ends the walk is counted: 256 tokens take 257 calls.
      PerCall.push_back(Ns(Got.MedianNs / (N + 1)));
    }
    T.Row(Walk);
    T.Row(PerCall);
    T.Note("Each step finds the current number by scanning the space's entries from the first one.");
    T.Print();
  }
}

void TimeVariableReads() {
  const VariableDatabase Db = MakeVariableDatabase();
  Table T("5. Variable-backed read vs. a data token (GetLocal32, 0 HOBs ahead)", {"token", "ns per call", "services per call"});
  struct Row {
    const char *Name;
    UINTN Token;
    std::uint64_t Expected;
  };
  const Row Rows[] = {
      {"data token", VariableDatabase::kData, VariableDatabase::kDataValue},
      {"variable in the store", VariableDatabase::kPresent, VariableDatabase::kStored},
      {"variable absent (default)", VariableDatabase::kAbsent, VariableDatabase::kDefault},
  };
  for (const Row &R : Rows) {
    // Copied out of the row so that the lambda can capture the number by value.
    const UINTN Token = R.Token;
    const auto Op = [Token](ModuleRun &M) -> std::uint64_t { return M.Extended()->GetLocal32(Token); };
    // The same operation is timed and tallied, so the last column lists the services behind the
    // time next to it.
    T.Row({R.Name, Ns(Time(R.Name, Db.From, Op, R.Expected)), Tally(Db.From, Op).Text()});
  }
  T.Note("The simulator formats a log line for every service call (GUIDs and names for LocatePpi and");
  T.Note("GetVariable), so these times overstate the foundation's share; the instruction counts split it off.");
  T.Print();
}

// ---- The callgrind probes: few calls each, the same calls as the tables.

// Every distinct member of the extended interface once, each on a token
// of its own width (the standard interface shares these functions).
void CountMembers() {
  using M = MemberDatabase;
  const MemberDatabase Db = MakeMemberDatabase();
  // The operations below are stored as plain function pointers, so their lambdas cannot capture.
  // Static storage lets them name Space without a capture. It is assigned in a separate statement,
  // so each run of this function takes the GUID of the database it has just built.
  static EFI_GUID Space;
  Space = Db.Space;
  struct Member {
    const char *Name;
    std::uint64_t (*Op)(ModuleRun &);
    std::uint64_t Expected;
  };
  // Static for the same reason as Space. Its length is that of the whole buffer token, so the
  // pointer writes replace all 8 bytes.
  static const std::uint8_t Bytes[M::kBufferBytes] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The expected reads repeat the values given to the builder in MakeMemberDatabase and must
  // change with them. Local and external tokens share numbers and values, so GetLocal16 and Get16
  // both use M::k16 and both expect 0x8216. The pointer reads see the first four of eight 0x85
  // bytes.
  const Member Members[] = {
      {"SetSku", [](ModuleRun &R) -> std::uint64_t { R.Extended()->SetSku(0); return 0; }, 0},
      {"GetLocal8", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->GetLocal8(M::k8); }, 0x81},
      {"GetLocal16", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->GetLocal16(M::k16); }, 0x8216},
      {"GetLocal32", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->GetLocal32(M::k32); }, 0x83323232},
      {"GetLocal64", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->GetLocal64(M::k64); },
       0x8464646464646464},
      {"GetLocalPtr", [](ModuleRun &R) { return ReadFirstWord(R.Extended()->GetLocalPtr(M::kBuffer)); }, 0x85858585},
      {"GetLocalSize", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->GetLocalSize(M::kBuffer); },
       M::kBufferBytes},
      {"Get8", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->Get8(&Space, M::k8); }, 0x81},
      {"Get16", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->Get16(&Space, M::k16); }, 0x8216},
      {"Get32", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->Get32(&Space, M::k32); }, 0x83323232},
      {"Get64", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->Get64(&Space, M::k64); },
       0x8464646464646464},
      {"GetPtr", [](ModuleRun &R) { return ReadFirstWord(R.Extended()->GetPtr(&Space, M::kBuffer)); }, 0x85858585},
      {"GetSize", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->GetSize(&Space, M::kBuffer); },
       M::kBufferBytes},
      {"SetLocal8", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->SetLocal8(M::k8, 1); }, EFI_SUCCESS},
      {"SetLocal16", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->SetLocal16(M::k16, 1); }, EFI_SUCCESS},
      {"SetLocal32", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->SetLocal32(M::k32, 1); }, EFI_SUCCESS},
      {"SetLocal64", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->SetLocal64(M::k64, 1); }, EFI_SUCCESS},
      {"SetLocalPtr",
       [](ModuleRun &R) -> std::uint64_t {
         UINTN Size = sizeof Bytes;
         return R.Extended()->SetLocalPtr(M::kBuffer, &Size, const_cast<std::uint8_t *>(Bytes));
       },
       EFI_SUCCESS},
      {"Set8", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->Set8(&Space, M::k8, 1); }, EFI_SUCCESS},
      {"Set16", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->Set16(&Space, M::k16, 1); }, EFI_SUCCESS},
      {"Set32", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->Set32(&Space, M::k32, 1); }, EFI_SUCCESS},
      {"Set64", [](ModuleRun &R) -> std::uint64_t { return R.Extended()->Set64(&Space, M::k64, 1); }, EFI_SUCCESS},
      {"SetPtr",
       [](ModuleRun &R) -> std::uint64_t {
         UINTN Size = sizeof Bytes;
         return R.Extended()->SetPtr(&Space, M::kBuffer, &Size, const_cast<std::uint8_t *>(Bytes));
       },
       EFI_SUCCESS},
      {"CallbackOnSet",
       [](ModuleRun &R) -> std::uint64_t { return R.Extended()->CallbackOnSet(&Space, M::k8, nullptr); },
       EFI_UNSUPPORTED},
      {"GetNextToken",
       [](ModuleRun &R) -> std::uint64_t {
         // Starting from the first token, number 1, the next one must be k16, number 2. A failed
         // call answers 0, which is no token number here and so cannot match.
         UINTN Token = M::k8;
         return R.Extended()->GetNextToken(&Space, &Token) == EFI_SUCCESS ? Token : 0;
       },
       M::k16},
      {"GetNextTokenSpace",
       [](ModuleRun &R) -> std::uint64_t {
         // The walk starts at the only space in this database, so the expected result is the end
         // of the walk. The cursor is a local because the member takes its address and may change
         // it.
         const EFI_GUID *Cursor = &Space;
         return R.Extended()->GetNextTokenSpace(&Cursor);
       },
       EFI_NOT_FOUND},
  };
  // All members are probed on the same image, so their counts can be set against each other.
  for (const Member &Each : Members) Probe(std::string("member: ") + Each.Name, Db.From, Each.Op, Each.Expected, 16);
}

// ---- The callgrind probes: few calls each, the same calls as the tables.
// Each call with a floor is first checked against it, then both are counted.

void CountInstructions() {
  CountMembers();
  for (const std::uint32_t Hobs : kHobsAhead) {
    const SmallDatabase Db = MakeSmallDatabase(Hobs);
    const std::string At = ", " + std::to_string(Hobs) + " HOBs";
    ProbeWithFloor("GetLocal32" + At, Db.From, GetLocal32Data, FloorGetLocal32Data, SmallDatabase::kData32Value, 16);
    if (Hobs == 16) continue;  // The other members grow with the HOBs as GetLocal32 does.
    ProbeWithFloor("Get32 (GUID)" + At, Db.From, Get32External, FloorGet32External, SmallDatabase::kExternalValue,
                   16);
    ProbeWithFloor("SetLocal32" + At, Db.From, SetLocal32Data, FloorSetLocal32Data, EFI_SUCCESS, 16);
    ProbeWithFloor("Set32 (GUID)" + At, Db.From, Set32External, FloorSet32External, EFI_SUCCESS, 16);
    ProbeWithFloor("SetLocalPtr" + At, Db.From, SetLocalPtrBuffer, FloorSetLocalPtrBuffer, EFI_SUCCESS, 16);
  }
  const Setup Plain = MakeBufferDatabase(kBufferTokens, false);
  const Setup Sku = MakeBufferDatabase(kBufferTokens, true);
  // The first and the last token are enough to read off the growth: the difference between the two
  // counts is the cost of 1999 more lower tokens. The 1u is needed because the braced list must
  // have a single type, here std::uint32_t.
  for (const std::uint32_t Token : {1u, kBufferTokens}) {
    const std::string Of = ", token " + std::to_string(Token) + " of " + std::to_string(kBufferTokens);
    // The same token goes to the module's operation and to the floor's. Binding different ones
    // would compare size-table sums of different lengths.
    ProbeWithFloor("GetLocalSize, buffers" + Of, Plain, SizeOf(Token), FloorSizeOf(Token), 4, 8);
    ProbeWithFloor("GetLocalPtr, buffers" + Of, Plain, ReadOf(Token), FloorReadOf(Token), kBufferBytes, 8);
    ProbeWithFloor("SetLocalPtr, buffers" + Of, Plain, WriteOf(Token), FloorWriteOf(Token), EFI_SUCCESS, 8);
    ProbeWithFloor("GetLocalPtr, SKU buffers" + Of, Sku, ReadOf(Token), FloorReadOf(Token), kBufferBytes, 8);
    ProbeWithFloor("SetLocalPtr, SKU buffers" + Of, Sku, WriteOf(Token), FloorWriteOf(Token), EFI_SUCCESS, 8);
  }
  for (const std::uint32_t Guids : {1u, 256u}) {
    const GuidDatabase Db = MakeGuidDatabase(Guids, kMapEntries);
    const EFI_GUID Space = Db.Space;
    // Three of the four combinations are left after the skip: 1 GUID with entry 1, 1 GUID with
    // entry 1024, and 256 GUIDs with entry 1024. The first two differ only in map position, the
    // last two only in the GUID table.
    for (const std::uint32_t Entry : {1u, kMapEntries}) {
      if (Guids != 1 && Entry == 1) continue;  // The growth per GUID is read at the last entry.
      // Entry counts from 1, unlike the positions in TimeGuidReads, hence the -1: entry 1 is
      // kFirstNumber and entry 1024 is kFirstNumber + 1023.
      const std::uint32_t Number = GuidDatabase::kFirstNumber + Entry - 1;
      ProbeWithFloor(
          "Get32, " + Plural(Guids, "GUID", "GUIDs") + ", map entry " + std::to_string(Entry) + " of " +
              std::to_string(kMapEntries),
          Db.From, [Space, Number](ModuleRun &M) -> std::uint64_t { return M.Standard()->Get32(&Space, Number); },
          [Space, Number](ModuleRun &) -> std::uint64_t { return floor::Get32(&Space, Number); }, Number, 8);
    }
  }
  for (const std::uint32_t S : {16u, 256u}) {
    ProbeWithFloor("GetNextTokenSpace full walk, " + std::to_string(S) + " spaces", MakeSpaceDatabase(S, 1, false),
                   WalkSpaces, FloorWalkSpaces, S, 1);
  }
  // Against the 16-space probe above, this one has the same spaces but 64 times the map entries,
  // so the difference shows what the longer map costs.
  ProbeWithFloor("GetNextTokenSpace full walk, 16 spaces x 64 grouped", MakeSpaceDatabase(16, 64, false), WalkSpaces,
                 FloorWalkSpaces, 16, 1);
  ProbeWithFloor("GetNextToken full walk, 256 tokens", MakeSpaceDatabase(1, 256, false), WalkTokens, FloorWalkTokens,
                 256, 1);
  const VariableDatabase Vars = MakeVariableDatabase();
  // The variable probes use Probe without a floor, so only the module's own calls are counted. The
  // data token comes first as the baseline for the two reads that go through a variable.
  Probe("GetLocal32, data token", Vars.From,
        [](ModuleRun &M) -> std::uint64_t { return M.Extended()->GetLocal32(VariableDatabase::kData); },
        VariableDatabase::kDataValue, 8);
  Probe("GetLocal32, variable in the store", Vars.From,
        [](ModuleRun &M) -> std::uint64_t { return M.Extended()->GetLocal32(VariableDatabase::kPresent); },
        VariableDatabase::kStored, 8);
  Probe("GetLocal32, variable absent", Vars.From,
        [](ModuleRun &M) -> std::uint64_t { return M.Extended()->GetLocal32(VariableDatabase::kAbsent); },
        VariableDatabase::kDefault, 8);
}

// The value returned becomes the exit status: main passes it on for every argument it does not
// accept.
int Usage() {
  std::fputs("usage: cfgdb_bench [time] [--reps N] [--batch-ms MS]\n"
             "       valgrind --tool=callgrind cfgdb_bench count\n",
             stderr);
  return 2;
}

}  // namespace

}  // namespace cfgdb::bench

// Arguments are read from left to right and a later one overrides an earlier one, so "count time"
// runs the timed tables. An option without its value fails the I + 1 test and ends in Usage.
int main(int argc, char **argv) {
  using namespace cfgdb::bench;
  std::string Mode = "time";
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "time" || Arg == "count") {
      Mode = Arg;
    } else if (Arg == "--reps" && I + 1 < argc) {
      // atoi gives 0 for text that is no number, and the lower bound turns that, like a negative
      // count, into one repetition, so there is a batch to take the median of.
      Config().Repetitions = std::max(1, std::atoi(argv[++I]));
    } else if (Arg == "--batch-ms" && I + 1 < argc) {
      // The option is in milliseconds and the setting in seconds: 5 becomes 0.005. The lower bound
      // of 0.01 ms keeps zero, negative and unreadable values from giving an empty batch.
      Config().BatchSeconds = std::max(0.01, std::atof(argv[++I])) / 1000.0;
    } else {
      return Usage();
    }
  }
  if (Mode == "count") {
    // Checked before a probe runs, since the counts come from callgrind's dumps and a plain run
    // would produce none.
    if (!UnderValgrind()) {
      std::fputs("cfgdb_bench count: run it under valgrind --tool=callgrind\n", stderr);
      return 2;
    }
    CountInstructions();
    return 0;
  }
  // Printed after the arguments are parsed, so the line shows the settings in force, with seconds
  // turned back into milliseconds.
  std::printf("Median of %d batches of about %.0f ms, each on a freshly started module.\n", Config().Repetitions,
              Config().BatchSeconds * 1000);
  TimeHobWalks();
  TimeSizeTable();
  TimeGuidReads();
  TimeWalks();
  TimeVariableReads();
  return 0;
}
