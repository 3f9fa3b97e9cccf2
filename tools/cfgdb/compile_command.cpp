// `cfgdb compile SOURCE [-o IMAGE] [--layout] [--header FILE]`: builds a
// database image from its TOML source (docs/image-source.md).
#include "compile_command.h"

#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <cfgdb_host/read_file.h>
#include <cfgdb_host/write_file.h>

#include "imagebuilder/image_source.h"
#include "imagebuilder/token_header.h"

namespace cfgdb::cli {

namespace {

// What the parser fills in for one run. An empty Output or Header means that output was not asked
// for.
struct CompileOptions {
  std::string Source;
  std::string Output;
  std::string Header;
  bool Layout = false;
};

// Bad input is reported on stderr and ends the command with status 2; the
// program's main turns the CLI::RuntimeError into that exit status.
[[noreturn]] void Refuse(const std::string &Message) {
  std::cerr << "cfgdb compile: " << Message << "\n";
  throw CLI::RuntimeError(2);
}

// Unwraps a result or ends the command through Refuse, so the steps of RunCompile can be written
// in a row without testing each one. It serves ErrorOr<void> as well, where only the failure
// matters.
template <typename T>
T Checked(ErrorOr<T> Result) {
  if (Result.IsError()) Refuse(Result.GetError().Message);
  return Result.ReleaseValue();
}

// Works in three stages: compile the source and build the header text in memory, stage each
// output, then commit them together. A refusal at any stage throws, so the later stages do not
// run.
void RunCompile(const CompileOptions &Options) {
  if (Options.Output.empty() && !Options.Layout && Options.Header.empty()) {
    Refuse("nothing to do: give -o IMAGE, --layout or --header FILE");
  }
  // The layout listing goes to standard output, so it is entered as "-", and `-o - --layout` names
  // the same output twice. An empty path stands for an output that was not requested.
  Checked(host::CheckDistinctFiles(
      {{"SOURCE", Options.Source}},
      {{"-o", Options.Output}, {"--header", Options.Header}, {"--layout", Options.Layout ? "-" : ""}}));
  const std::string Text = Checked(host::ReadInputFile(Options.Source, host::kMaxInputBytes));
  // This name labels messages and is passed to the header, where a bare "-" would tell a reader
  // nothing.
  const std::string SourceName = Options.Source == "-" ? "stdin" : Options.Source;
  auto Image = cfgdb::image::CompileSource(Text, SourceName);
  if (Image.IsError()) Refuse(Image.GetError().Message);
  // Warnings go to standard error because standard output may be carrying the image or the header.
  for (const std::string &Warning : Image.Value().Warnings) std::cerr << "cfgdb compile: warning: " << Warning << "\n";
  std::string HeaderText;
  if (!Options.Header.empty()) {
    // The header can still fail after the image has compiled, so it is built before anything is
    // staged.
    auto Header = cfgdb::image::TokenHeader(Image.Value(), SourceName, Options.Header);
    if (Header.IsError()) Refuse(SourceName + ": " + Header.GetError().Message);
    HeaderText = Header.ReleaseValue();
  }
  // Nothing is written unless the whole source compiled, and no output
  // replaces its old file unless every output could be written.
  const std::vector<std::uint8_t> &Bytes = Image.Value().Bytes;
  std::vector<host::StagedFile> Staged;
  if (!Options.Output.empty()) {
    // The view carries its length because an image may contain zero bytes. It points into Image,
    // which stays alive to the end of the function.
    Staged.push_back(Checked(host::StagedFile::Stage(
        Options.Output, std::string_view(reinterpret_cast<const char *>(Bytes.data()), Bytes.size()))));
  }
  // If staging fails here, Checked throws before CommitAll, and an image already staged is not
  // committed.
  if (!Options.Header.empty()) Staged.push_back(Checked(host::StagedFile::Stage(Options.Header, HeaderText)));
  if (Options.Layout) Staged.push_back(Checked(host::StagedFile::Stage("-", Image.Value().Describe())));
  // The one step that puts the staged outputs in place; keep anything that can still refuse above
  // it.
  Checked(host::CommitAll(Staged));
}

}  // namespace

void AddCompileCommand(CLI::App &App) {
  // The parser writes to this object after the function has returned, so the callback shares
  // ownership of it.
  auto Options = std::make_shared<CompileOptions>();
  CLI::App *Command = App.add_subcommand("compile", "Build a database image from a TOML image source");
  Command->add_option("SOURCE", Options->Source, "The TOML image source (docs/image-source.md); - for standard input.")
      ->required()
      ->type_name("FILE");
  Command->add_option("-o,--output", Options->Output, "Write the binary image to IMAGE; - for standard output.")
      ->type_name("IMAGE");
  Command->add_flag("--layout", Options->Layout, "Print where every token landed.");
  Command
      ->add_option("--header", Options->Header,
                   "Write a C header naming every token's local number and every token space's GUID and "
                   "external numbers, for consumer modules.")
      ->type_name("FILE");
  Command->footer(
      "Reads SOURCE, refuses any board that breaks a rule the module relies on (map, GUID-table and SKU-list\n"
      "clashes, missing addresses, overlapping fields, the HOB limits), checks the image as `cfgdb check`\n"
      "does, and writes what was asked: IMAGE, the layout listing, the C header. Fields that build odd\n"
      "images for tests need [test] allow_odd = true in SOURCE (docs/image-source.md).\n\n"
      "Every output is written whole or not at all, and never over SOURCE or another output; - is standard\n"
      "output for one of them.\n\n"
      "Exit status: 0 after writing; 2 for a bad option, a refused or unreadable SOURCE or an output that\n"
      "cannot be written, with a message naming the file, line, column and field on standard error and\n"
      "every old output left as it was. Warnings (a SKU list without SKU 0) go to standard error and keep status 0.");
  // Returning normally means status 0; a failure leaves as the exception thrown by Refuse.
  Command->callback([Options] { RunCompile(*Options); });
}

}  // namespace cfgdb::cli
