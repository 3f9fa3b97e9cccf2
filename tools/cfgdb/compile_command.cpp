// `cfgdb compile SOURCE.toml -o IMAGE [--layout]`: builds a database image
// from its TOML source (docs/image-source.md).
#include "compile_command.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "imagebuilder/image_source.h"

namespace cfgdb::cli {

namespace {

struct CompileOptions {
  std::string source;
  std::string output;
  bool layout = false;
};

// Bad input is reported on stderr and ends the command with status 2; the
// program's main turns the CLI::RuntimeError into that exit status.
[[noreturn]] void Refuse(const std::string &message) {
  std::cerr << "cfgdb compile: " << message << "\n";
  throw CLI::RuntimeError(2);
}

void RunCompile(const CompileOptions &options) {
  auto image = cfgdb::image::CompileSourceFile(options.source);
  if (!image) Refuse(image.error());
  if (!options.output.empty()) {
    std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image->bytes.data()), static_cast<std::streamsize>(image->bytes.size()));
    out.close();
    if (!out) Refuse(options.output + ": cannot be written");
  }
  if (options.layout) std::cout << image->Describe();
}

}  // namespace

void AddCompileCommand(CLI::App &app) {
  auto options = std::make_shared<CompileOptions>();
  CLI::App *command = app.add_subcommand("compile", "Build a database image from a TOML image source");
  command->add_option("source", options->source, "TOML image source")->required();
  command->add_option("-o,--output", options->output, "where to write the binary image");
  command->add_flag("--layout", options->layout, "print where every token landed");
  command->callback([options] { RunCompile(*options); });
}

}  // namespace cfgdb::cli
