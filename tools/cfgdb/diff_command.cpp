// `cfgdb diff A B`: images or sources, compared field by field.
#include "diff_command.h"

#include "inspect_command.h"

#include <CLI/CLI.hpp>
#include <cfgdb_host/write_file.h>
#include <cfgdb_readback/board.h>
#include <cfgdb_readback/diff.h>

#include <array>
#include <cstdio>
#include <memory>

#include "board_input.h"

namespace cfgdb::cli {

int Diff(const std::string &A, const std::string &B, const std::string &Source, std::size_t MaxOutput) {
  const ErrorOr<void> Distinct =
      host::CheckDistinctFiles({{"A", A}, {"B", B}, {"--source", Source}}, {{"the report", "-"}});
  if (Distinct.IsError()) {
    std::fprintf(stderr, "cfgdb diff: %s\n", Distinct.GetError().Message.c_str());
    return 2;
  }
  // A source names its own tokens; --source names an image's.
  const auto Read = [&Source](const std::string &Role, const std::string &Path) -> ErrorOr<readback::Board> {
    readback::Board Board = CFGDB_TRY(ReadBoardInput(Path, readback::IsImageSource(Path) ? "" : Source));
    CFGDB_TRY(HoldsDatabase(Board, Role, Path));
    return Board;
  };
  ErrorOr<readback::Board> Left = Read("A", A);
  ErrorOr<readback::Board> Right = Read("B", B);
  for (const ErrorOr<readback::Board> *Each : {&Left, &Right}) {
    if (Each->IsError()) {
      std::fprintf(stderr, "cfgdb diff: %s\n", Each->GetError().Message.c_str());
      return 2;
    }
  }
  const std::vector<std::string> Lines = readback::DiffBoards(Left.Value(), Right.Value(), MaxOutput);
  std::string Text;
  std::size_t Whole = 0;
  for (const std::string &Line : Lines) {
    Whole += Line.size() + 1;
    if (Text.size() <= MaxOutput) {
      Text += Line + "\n";  // what PrintBounded cuts need not be joined
    }
  }
  PrintBounded(Text, MaxOutput, "diff", Whole);
  return Lines.empty() ? 0 : 1;
}

void AddDiffCommand(CLI::App &App) {
  auto Paths = std::make_shared<std::array<std::string, 3>>();
  auto MaxOutput = std::make_shared<std::size_t>(std::size_t{16} << 20);
  CLI::App *Command = App.add_subcommand("diff", "Compare two boards: values per SKU, sizes and layout");
  Command->add_option("A", (*Paths)[0], "An image, or an image source (.toml); - for standard input.")
      ->required()
      ->type_name("FILE");
  Command->add_option("B", (*Paths)[1], "An image, or an image source (.toml); - for standard input.")
      ->required()
      ->type_name("FILE");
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
  Command->callback([Paths, MaxOutput]() {
    const int Status = Diff((*Paths)[0], (*Paths)[1], (*Paths)[2], *MaxOutput);
    if (Status != 0) {
      throw CLI::RuntimeError(Status);
    }
  });
}

}  // namespace cfgdb::cli
