// `cfgdb compile SOURCE [-o IMAGE] [--layout] [--header FILE]`: builds a
// database image from its TOML source (docs/image-source.md).
#include "compile_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "imagebuilder/image_source.h"
#include "imagebuilder/token_header.h"

namespace cfgdb::cli {

namespace {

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

// Writes Bytes to Path ("-": standard output), naming the reason of a failure.
void WriteOut(const std::string &Path, const void *Bytes, std::size_t Size) {
  const bool ToStdout = Path == "-";
  std::FILE *Out = ToStdout ? stdout : std::fopen(Path.c_str(), "wb");
  if (Out == nullptr) Refuse(Path + ": cannot be written: " + std::strerror(errno));
  errno = 0;
  const bool Wrote = std::fwrite(Bytes, 1, Size, Out) == Size;
  const int WriteErrno = errno;
  const bool Closed = ToStdout ? std::fflush(Out) == 0 : std::fclose(Out) == 0;
  if (!Wrote || !Closed) {
    const int Reason = WriteErrno != 0 ? WriteErrno : errno;
    Refuse((ToStdout ? std::string("standard output") : Path) +
           ": cannot be written: " + (Reason != 0 ? std::strerror(Reason) : "short write"));
  }
}

void RunCompile(const CompileOptions &Options) {
  if (Options.Output.empty() && !Options.Layout && Options.Header.empty()) {
    Refuse("nothing to do: give -o IMAGE, --layout or --header FILE");
  }
  if (Options.Output == "-" && (Options.Layout || Options.Header == "-")) {
    Refuse("-o - writes the image to standard output; --layout and --header - would mix text into it");
  }
  auto Image = cfgdb::image::CompileSourceFile(Options.Source);
  if (Image.IsError()) Refuse(Image.GetError().Message);
  for (const std::string &Warning : Image.Value().Warnings) std::cerr << "cfgdb compile: warning: " << Warning << "\n";
  std::string HeaderText;
  if (!Options.Header.empty()) {
    auto Header = cfgdb::image::TokenHeader(Image.Value(), Options.Source, Options.Header);
    if (Header.IsError()) Refuse(Options.Source + ": " + Header.GetError().Message);
    HeaderText = Header.ReleaseValue();
  }
  // Nothing is written unless the whole source compiled.
  if (!Options.Output.empty()) WriteOut(Options.Output, Image.Value().Bytes.data(), Image.Value().Bytes.size());
  if (!Options.Header.empty()) WriteOut(Options.Header, HeaderText.data(), HeaderText.size());
  if (Options.Layout) std::cout << Image.Value().Describe() << std::flush;
}

}  // namespace

void AddCompileCommand(CLI::App &App) {
  auto Options = std::make_shared<CompileOptions>();
  CLI::App *Command = App.add_subcommand("compile", "Build a database image from a TOML image source");
  Command->add_option("SOURCE", Options->Source, "The TOML image source (docs/image-source.md).")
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
      "Exit status: 0 after writing; 2 for a bad option, a refused or unreadable SOURCE or an output that\n"
      "cannot be written, with a message naming the file, line, column and field on standard error and\n"
      "nothing written. Warnings (a SKU list without SKU 0) go to standard error and keep status 0.");
  Command->callback([Options] { RunCompile(*Options); });
}

}  // namespace cfgdb::cli
