// `cfgdb inspect IMAGE|SOURCE.toml [--sku ID] [--json] [--toml] [--svg FILE]`.
#include "inspect_command.h"

#include <CLI/CLI.hpp>
#include <cfgdb_host/write_file.h>
#include <cfgdb_readback/board.h>
#include <cfgdb_readback/byte_map.h>
#include <cfgdb_readback/report.h>
#include <cfgdb_readback/source_text.h>

#include <cstdio>
#include <memory>

#include "board_input.h"

namespace cfgdb::cli {

int Inspect(const InspectOptions &Options) {
  if (Options.Sku && *Options.Sku > 255) {
    std::fprintf(stderr, "cfgdb inspect: --sku %u: a SKU id is 0 to 255\n", *Options.Sku);
    return 2;
  }
  if (Options.Json && Options.Toml) {
    std::fprintf(stderr, "cfgdb inspect: --json and --toml each print the whole board; give one\n");
    return 2;
  }
  // The report always goes to standard output, so --svg cannot.
  if (const ErrorOr<void> Distinct = host::CheckDistinctFiles({{"IMAGE", Options.Image}, {"--source", Options.Source}},
                                                              {{"the report", "-"}, {"--svg", Options.Svg}});
      Distinct.IsError()) {
    std::fprintf(stderr, "cfgdb inspect: %s\n", Distinct.GetError().Message.c_str());
    return 2;
  }
  ErrorOr<readback::Board> Loaded = ReadBoardInput(Options.Image, Options.Source);
  if (Loaded.IsError()) {
    std::fprintf(stderr, "cfgdb inspect: %s\n", Loaded.GetError().Message.c_str());
    return 2;
  }
  const readback::Board &Read = Loaded.Value();
  // The report and the map are written together, the report first: a
  // report that cannot be written leaves the old map as it was.
  const auto Write = [&Options, &Read](const std::string &Report) -> bool {
    std::vector<host::StagedFile> Staged;
    for (const auto &[Path, Bytes] : {std::pair<std::string, std::string>{"-", Report},
                                      {Options.Svg, Options.Svg.empty() ? "" : readback::ByteMapSvg(Read)}}) {
      if (Path.empty()) continue;
      ErrorOr<host::StagedFile> Each = host::StagedFile::Stage(Path, Bytes);
      if (Each.IsError()) {
        std::fprintf(stderr, "cfgdb inspect: %s\n", Each.GetError().Message.c_str());
        return false;
      }
      Staged.push_back(Each.ReleaseValue());
    }
    if (const ErrorOr<void> Written = host::CommitAll(Staged); Written.IsError()) {
      std::fprintf(stderr, "cfgdb inspect: %s\n", Written.GetError().Message.c_str());
      return false;
    }
    return true;
  };
  if (Options.Toml) {
    const ErrorOr<readback::ImageSource> Source = readback::ImageSourceText(Read);
    if (Source.IsError()) {
      std::fprintf(stderr, "cfgdb inspect: %s\n", Source.GetError().Message.c_str());
      return 1;
    }
    if (!Write(Source.Value().Text)) {
      return 2;
    }
    // The source of a broken image is a byte copy for tests; say so where a
    // pipeline sees it.
    if (const std::size_t Broken = Source.Value().Violations; Broken != 0) {
      std::fprintf(stderr,
                   "cfgdb inspect: %s breaks the format (%zu violation%s, listed in the source); the source keeps "
                   "its bytes under [test] allow_odd = true\n",
                   Read.Path.c_str(), Broken, Broken == 1 ? "" : "s");
      return 1;
    }
    return 0;
  }
  std::optional<std::uint8_t> Sku;
  if (Options.Sku) {
    Sku = static_cast<std::uint8_t>(*Options.Sku);
  }
  const nlohmann::ordered_json Report = readback::BoardReport(Read, Sku);
  if (!Write(Options.Json ? Report.dump(2) + "\n" : readback::ReportText(Report))) {
    return 2;
  }
  return Report["violations"].empty() ? 0 : 1;
}

void AddInspectCommand(CLI::App &App) {
  auto Options = std::make_shared<InspectOptions>();
  CLI::App *Command = App.add_subcommand("inspect", "Read a board back: every token, value, space and table");
  Command
      ->add_option("IMAGE", Options->Image,
                   "A database image, or an image source (.toml) compiled on the fly; - for standard input.")
      ->required()
      ->type_name("FILE");
  Command->add_option("--source", Options->Source, "The image source IMAGE came from, to show its names.")
      ->type_name("SOURCE.toml");
  Command->add_option("--sku", Options->Sku, "Show the value each token has when SKU ID is current.")->type_name("ID");
  Command->add_flag("--json", Options->Json, "The same data as JSON, in the shape docs/inspect.md describes.");
  Command->add_flag("--toml", Options->Toml, "An image source that `cfgdb compile` turns back into the same bytes.");
  Command
      ->add_option("--svg", Options->Svg,
                   "Also write the byte map, to scale and labelled, as SVG to FILE (whole or not at all).")
      ->type_name("FILE");
  Command->footer(
      "Runs the image checker first and shows its violations in place of values it cannot read.\n"
      "Exit status: 0; 1 when the image breaks the format (after the report, or after the source --toml\n"
      "writes for it under [test] allow_odd = true) or --toml cannot rebuild it;\n"
      "2 for bad input, with a message on standard error.");
  Command->callback([Options]() {
    const int Status = Inspect(*Options);
    if (Status != 0) {
      throw CLI::RuntimeError(Status);
    }
  });
}

}  // namespace cfgdb::cli
