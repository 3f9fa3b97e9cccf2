// `cfgdb diff A B`: images or sources, compared field by field.
#include "diff_command.h"

#include "inspect_command.h"

#include <CLI/CLI.hpp>
#include <cfgdb_readback/board.h>
#include <cfgdb_readback/diff.h>

#include <cstdio>
#include <memory>

namespace cfgdb::cli {

int Diff(const std::string &A, const std::string &B, std::size_t MaxOutput) {
  ErrorOr<readback::Board> Left = readback::LoadBoard(A);
  ErrorOr<readback::Board> Right = readback::LoadBoard(B);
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
  auto Paths = std::make_shared<std::pair<std::string, std::string>>();
  auto MaxOutput = std::make_shared<std::size_t>(std::size_t{16} << 20);
  CLI::App *Command = App.add_subcommand("diff", "Compare two boards: values per SKU, sizes and layout");
  Command->add_option("A", Paths->first, "An image, or an image source (.toml).")->required()->type_name("FILE");
  Command->add_option("B", Paths->second, "An image, or an image source (.toml).")->required()->type_name("FILE");
  Command
      ->add_option("--max-output", *MaxOutput,
                   "Print at most BYTES; longer output is cut with a line saying how much was left out. "
                   "Default 16 MiB.")
      ->type_name("BYTES");
  Command->footer(
      "Prints one line per field that differs, `WHERE: A-VALUE -> B-VALUE`, token by token and per SKU;\n"
      "names label the lines but are not compared. Exit status: 0 when the boards agree, 1 when any field\n"
      "differs, 2 for bad input.");
  Command->callback([Paths, MaxOutput]() {
    const int Status = Diff(Paths->first, Paths->second, *MaxOutput);
    if (Status != 0) {
      throw CLI::RuntimeError(Status);
    }
  });
}

}  // namespace cfgdb::cli
