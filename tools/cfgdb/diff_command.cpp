// `cfgdb diff A B`: images or sources, compared field by field.
#include "diff_command.h"

#include "inspect_command.h"

#include <CLI/CLI.hpp>
#include <cfgdb_host/write_file.h>
#include <cfgdb_readback/board.h>
#include <cfgdb_readback/diff.h>
#include <cfgdb_readback/live_state.h>
#include <cfgdb_readback/report.h>

#include <array>
#include <cstdio>
#include <memory>

#include "board_input.h"
#include "memory_dump.h"

namespace cfgdb::cli {

namespace {
// Declared ahead because Diff calls it before its definition. Both unnamed namespaces are the same
// one within a source file.
int PrintDiff(const std::vector<std::string> &Lines, std::size_t MaxOutput);
}  // namespace

int Diff(const std::string &A, const std::string &B, const std::string &Source, std::size_t MaxOutput) {
  // The report is entered as "-", so a standard output that is also one of the inputs is turned
  // down before anything is read.
  const ErrorOr<void> Distinct =
      host::CheckDistinctFiles({{"A", A}, {"B", B}, {"--source", Source}}, {{"the report", "-"}});
  if (Distinct.IsError()) {
    std::fprintf(stderr, "cfgdb diff: %s\n", Distinct.GetError().Message.c_str());
    return 2;
  }
  // A source names its own tokens; --source names an image's.
  const auto Read = [&Source](const std::string &Role, const std::string &Path) -> ErrorOr<readback::Board> {
    // ReadBoardInput answers an error when --source comes with an image source, so such a path
    // gets "" instead. That lets a .toml be compared with an image that does need Source.
    readback::Board Board = CFGDB_TRY(ReadBoardInput(Path, readback::IsImageSource(Path) ? "" : Source));
    // Checked before the comparison, which then has a whole header and ImageLength bytes on both
    // sides. Role puts "A" or "B" in the message.
    CFGDB_TRY(HoldsDatabase(Board, Role, Path));
    return Board;
  };
  // Both boards are read before either failure is reported; when both fail, only A's message is
  // printed.
  ErrorOr<readback::Board> Left = Read("A", A);
  ErrorOr<readback::Board> Right = Read("B", B);
  for (const ErrorOr<readback::Board> *Each : {&Left, &Right}) {
    if (Each->IsError()) {
      std::fprintf(stderr, "cfgdb diff: %s\n", Each->GetError().Message.c_str());
      return 2;
    }
  }
  // MaxOutput bounds the list of differences as it is made, and then the text as it is printed.
  return PrintDiff(readback::DiffBoards(Left.Value(), Right.Value(), MaxOutput), MaxOutput);
}

namespace {

// The lines as `diff` prints them, and its status.
int PrintDiff(const std::vector<std::string> &Lines, std::size_t MaxOutput) {
  std::string Text;
  // Counts every line with its newline, including those not joined to Text, so PrintBounded knows
  // the full size. With MaxOutput 10 and three lines of 7 characters, Text stops at 16 bytes,
  // already more than can be printed, while Whole reaches 24.
  std::size_t Whole = 0;
  for (const std::string &Line : Lines) {
    Whole += Line.size() + 1;
    if (Text.size() <= MaxOutput) {
      Text += Line + "\n";  // what PrintBounded cuts need not be joined
    }
  }
  PrintBounded(Text, MaxOutput, "diff", Whole);
  // The status follows the differences found, not the text printed, so a small MaxOutput cannot
  // turn 1 into 0.
  return Lines.empty() ? 0 : 1;
}

}  // namespace

// Compares through reports instead of boards: A and the live database are each turned into JSON,
// fields that cannot match are dropped, the callbacks are reshaped, and DiffReports compares the
// rest. Diff's rules for Source and for the exit status hold here too.
int DiffMemory(const std::string &A, const MemoryOptions &Memory, const std::string &Source, std::size_t MaxOutput) {
  const ErrorOr<void> Distinct =
      host::CheckDistinctFiles({{"A", A}, {"--memory", Memory.Dump}, {"--source", Source}}, {{"the report", "-"}});
  if (Distinct.IsError()) {
    std::fprintf(stderr, "cfgdb diff: %s\n", Distinct.GetError().Message.c_str());
    return 2;
  }
  ErrorOr<readback::Board> Left = ReadBoardInput(A, readback::IsImageSource(A) ? "" : Source);
  // A board that loads but holds no database has its error moved into Left, so the one test below
  // reports both kinds of failure.
  if (!Left.IsError()) {
    if (ErrorOr<void> Holds = HoldsDatabase(Left.Value(), "A", A); Holds.IsError()) {
      Left = Holds.ReleaseError();
    }
  }
  if (Left.IsError()) {
    std::fprintf(stderr, "cfgdb diff: %s\n", Left.GetError().Message.c_str());
    return 2;
  }
  // The dump is read only once A has proved usable, so a fault in A is the one reported when both
  // are bad.
  const ErrorOr<MemoryInput> Input = ReadMemoryInput(Memory.Dump, Memory.Base, Memory.HobList);
  if (Input.IsError()) {
    std::fprintf(stderr, "cfgdb diff: %s\n", Input.GetError().Message.c_str());
    return 2;
  }
  // Where the dump lies, and the file's length, are not the board's.
  nlohmann::ordered_json Live =
      readback::LiveReport(Input.Value().Dump, Input.Value().Live, nullptr, std::nullopt, true, MaxOutput);
  nlohmann::ordered_json Image = readback::BoardReport(Left.Value(), std::nullopt, MaxOutput);
  // Removed from both reports, since a field left in just one of them would itself count as a
  // difference.
  for (nlohmann::ordered_json *Each : {&Live, &Image}) {
    Each->erase("memory");
    Each->erase("image_bytes");
  }
  // Every slot is empty at start, so a token's filled slots are what
  // changed: one line each, "token 1, callbacks.slot 0: (none) -> ...".
  for (nlohmann::ordered_json &Token : Live["tokens"]) {
    // Turns the list of slots into an object keyed by slot number, so a difference is labelled by
    // its slot and not by its position in the list. A slot 2 with address "0x1000" and symbol
    // "Notify" becomes "slot 2": "0x1000 (Notify)"; without a symbol the address stands alone.
    nlohmann::ordered_json Slots = nlohmann::ordered_json::object();
    for (const nlohmann::ordered_json &Slot : Token["callbacks"]) {
      Slots["slot " + std::to_string(Slot["slot"].get<unsigned>())] =
          Slot["address"].get<std::string>() +
          (Slot.contains("symbol") ? " (" + Slot["symbol"].get<std::string>() + ")" : std::string());
    }
    // The list goes even when it is empty, so a token with no filled slot ends up with no
    // callbacks field at all in Live.
    Token.erase("callbacks");
    if (!Slots.empty()) {
      Token["callbacks"] = Slots;
    }
  }
  // The image comes first, so each line reads from the value at start to the live value. Both
  // reports are moved from and must not be used afterwards.
  return PrintDiff(readback::DiffReports(std::move(Image), std::move(Live), MaxOutput), MaxOutput);
}

void AddDiffCommand(CLI::App &App) {
  // Slot 0 is A, slot 1 is B and slot 2 is --source; the callback relies on this order.
  auto Paths = std::make_shared<std::array<std::string, 3>>();
  auto Memory = std::make_shared<MemoryOptions>();
  // 16 << 20 is 16777216 bytes, the same default that Diff and DiffMemory declare in the header.
  auto MaxOutput = std::make_shared<std::size_t>(std::size_t{16} << 20);
  CLI::App *Command = App.add_subcommand("diff", "Compare two boards: values per SKU, sizes and layout");
  Command->add_option("A", (*Paths)[0], "An image, or an image source (.toml); - for standard input.")
      ->required()
      ->type_name("FILE");
  // Not marked required, because --memory can take the place of B; the callback insists on exactly
  // one of the two.
  Command->add_option("B", (*Paths)[1], "An image, or an image source (.toml); - for standard input.")
      ->type_name("FILE");
  Command
      ->add_option("--memory", Memory->Dump,
                   "Compare A with the live database in a memory dump instead of B: what changed since the "
                   "image (`cfgdb inspect --memory` reads it the same way).")
      ->type_name("DUMP");
  Command->add_option("--base", Memory->Base, "The address of the dump's first byte (default 0, or the sidecar's).")
      ->type_name("ADDR");
  Command->add_option("--hob-list", Memory->HobList, "The address of the dump's HOB list (default: found by a scan).")
      ->type_name("ADDR");
  Command
      ->add_option("--source", (*Paths)[2],
                   "The image source an image among A and B came from, to label its lines with names.")
      ->type_name("SOURCE.toml");
  Command
      ->add_option("--max-output", *MaxOutput,
                   "Print at most BYTES; longer output is cut with a line saying how much was left out. "
                   "Default 16 MiB.")
      ->type_name("BYTES");
  Command->footer(
      "Prints one line per field that differs, `WHERE: A-VALUE -> B-VALUE`, token by token and per SKU;\n"
      "names label the lines but are not compared. Exit status: 0 when the boards agree, 1 when any field\n"
      "differs, 2 for bad input (a file that is not a board: too short for the database header or for\n"
      "its ImageLength). At most one of A and B can be - (standard input).");
  Command->callback([Paths, Memory, MaxOutput]() {
    int Status = 0;
    // CLI11 leaves a string it was not given empty, so empty means absent in these tests. They run
    // before any file is opened.
    if (!Memory->Dump.empty() && !(*Paths)[1].empty()) {
      std::fprintf(stderr, "cfgdb diff: give B or --memory DUMP, not both\n");
      Status = 2;
    } else if (Memory->Dump.empty() && (!Memory->Base.empty() || !Memory->HobList.empty())) {
      // This test comes before the one for a missing B, so `diff A --base ADDR` is told about
      // --memory and not about B.
      std::fprintf(stderr, "cfgdb diff: --base and --hob-list place a memory dump: give it with --memory DUMP\n");
      Status = 2;
    } else if (Memory->Dump.empty() && (*Paths)[1].empty()) {
      std::fprintf(stderr, "cfgdb diff: B is required (or --memory DUMP); cfgdb diff --help says more\n");
      Status = 2;
    } else {
      // By now exactly one of B and the dump is given, so the dump alone decides which comparison
      // runs.
      Status = Memory->Dump.empty() ? Diff((*Paths)[0], (*Paths)[1], (*Paths)[2], *MaxOutput)
                                    : DiffMemory((*Paths)[0], *Memory, (*Paths)[2], *MaxOutput);
    }
    // Status 1, boards that differ, leaves by the same exception as bad input with 2; only
    // agreement returns normally.
    if (Status != 0) {
      throw CLI::RuntimeError(Status);
    }
  });
}

}  // namespace cfgdb::cli
