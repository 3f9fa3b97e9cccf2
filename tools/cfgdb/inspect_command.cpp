// `cfgdb inspect IMAGE|SOURCE.toml [--sku ID] [--json] [--toml] [--svg FILE]`.
#include "inspect_command.h"

#include <CLI/CLI.hpp>
#include <cfgdb_host/write_file.h>
#include <cfgdb_readback/board.h>
#include <cfgdb_readback/byte_map.h>
#include <cfgdb_readback/live_state.h>
#include <cfgdb_readback/report.h>
#include <cfgdb_readback/source_text.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "board_input.h"
#include "memory_dump.h"

namespace cfgdb::cli {

// Cuts on a line boundary so no partial line is printed. With "aaa\nbbb\nccc\n" (12 bytes) and a
// limit of 9, the last newline within reach is at index 7, so 8 bytes stay and 4 are reported as
// left out. The notice is added after the cut, so a cut result can be longer than MaxOutput. Text
// exactly at the limit passes through whole.
BoundedOutput BoundedText(std::string Text, std::size_t MaxOutput, const char *Command, std::size_t Whole) {
  if (Text.size() <= MaxOutput) {
    return {std::move(Text), false};
  }
  // The search starts at MaxOutput - 1, the last byte that may stay, so a newline there is still
  // kept. The zero case is split off because 0 - 1 would wrap to the largest size and search the
  // whole text.
  const std::size_t LastLine = Text.rfind('\n', MaxOutput == 0 ? 0 : MaxOutput - 1);
  // Nothing is kept when the first line alone is longer than the limit; only the notice is then
  // printed. Zero is tested again because a text that starts with a newline would otherwise keep
  // one byte.
  const std::size_t Kept = LastLine == std::string::npos || MaxOutput == 0 ? 0 : LastLine + 1;
  // Whole lets a caller that passes an already shortened text report the loss against the full
  // size. The larger of the two sizes is used, and Kept never exceeds Text.size(), so the
  // subtraction cannot wrap.
  const std::size_t Left = std::max(Whole, Text.size()) - Kept;
  Text.resize(Kept);
  Text += fmt::format("cfgdb {}: output cut at the {}-byte limit: {} more bytes left out (--max-output raises it)\n",
                      Command, MaxOutput, Left);
  return {std::move(Text), true};
}

// The answer is true when the text was cut, not when printing succeeded; the shortened text and
// its notice are printed either way.
bool PrintBounded(const std::string &Text, std::size_t MaxOutput, const char *Command, std::size_t Whole) {
  const BoundedOutput Printed = BoundedText(Text, MaxOutput, Command, Whole);
  std::fwrite(Printed.Text.data(), 1, Printed.Text.size(), stdout);
  return Printed.Cut;
}

namespace {

// The --json document. A path that is not UTF-8 (a file name is any bytes)
// is shown with U+FFFD where a byte does not decode, not refused.
std::string JsonText(const nlohmann::ordered_json &Report) {
  return Report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// `inspect --memory DUMP`: the live database as the table or --json shows
// an image's, with where it lies and its callback slots.
int InspectMemory(const InspectOptions &Options) {
  // Options that make no sense for a dump are refused before any file is opened; --sku, --json,
  // --source and --max-output still apply in this mode.
  if (!Options.Image.empty() || Options.Toml || !Options.Svg.empty()) {
    std::fprintf(stderr,
                 "cfgdb inspect: --memory reads a dump in place of IMAGE, and gives neither --toml nor --svg\n");
    return 2;
  }
  // The first list holds what is read and the second what is written, with "-" standing for
  // standard output. This runs before either input is loaded.
  if (const ErrorOr<void> Distinct =
          host::CheckDistinctFiles({{"--memory", Options.Memory}, {"--source", Options.Source}}, {{"the report", "-"}});
      Distinct.IsError()) {
    std::fprintf(stderr, "cfgdb inspect: %s\n", Distinct.GetError().Message.c_str());
    return 2;
  }
  // Stays empty without --source, and the report is then given a null pointer for the names. It is
  // declared at this level because LiveReport takes a pointer into it further down.
  std::optional<readback::Board> Names;
  if (!Options.Source.empty()) {
    ErrorOr<readback::Board> Named = readback::LoadBoard(Options.Source);
    if (Named.IsError()) {
      std::fprintf(stderr, "cfgdb inspect: %s\n", Named.GetError().Message.c_str());
      return 2;
    }
    Names = Named.ReleaseValue();
  }
  const ErrorOr<MemoryInput> Input = ReadMemoryInput(Options.Memory, Options.Base, Options.HobList);
  if (Input.IsError()) {
    std::fprintf(stderr, "cfgdb inspect: %s\n", Input.GetError().Message.c_str());
    return 2;
  }
  // Names from a source of another layout would name the wrong tokens.
  if (Names) {
    // The live board is built with a null names argument, so what is compared with the source
    // comes from the dump and not from the names under test. The check has to follow
    // ReadMemoryInput, which supplies both the dump and the live state.
    const ErrorOr<void> Describes =
        readback::CheckNamesDescribe(readback::LiveBoard(Input.Value().Dump, Input.Value().Live, nullptr), *Names,
                                     Options.Source, "the working database's");
    if (Describes.IsError()) {
      std::fprintf(stderr, "cfgdb inspect: %s\n", Describes.GetError().Message.c_str());
      return 2;
    }
  }
  std::optional<std::uint8_t> Sku;
  if (Options.Sku) {
    // Inspect has already refused ids above 255, so the narrowing loses nothing; without that
    // check 256 would silently become SKU 0.
    Sku = static_cast<std::uint8_t>(*Options.Sku);
  }
  // The limit is applied twice: here while the report is built, which can leave a "cut" key in it,
  // and again on the finished text below. The exit status has to look at both.
  const nlohmann::ordered_json Report = readback::LiveReport(Input.Value().Dump, Input.Value().Live,
                                                             Names ? &*Names : nullptr, Sku, false, Options.MaxOutput);
  const BoundedOutput Printed =
      BoundedText(Options.Json ? JsonText(Report) : readback::LiveReportText(Report), Options.MaxOutput, "inspect");
  if (const ErrorOr<void> Written = host::WriteFileAtomically("-", Printed.Text); Written.IsError()) {
    std::fprintf(stderr, "cfgdb inspect: %s\n", Written.GetError().Message.c_str());
    return 2;
  }
  // Tested only after the report is out, so the errors the message refers to can be read there. A
  // broken database answers 2 even when the output was also cut.
  if (const std::size_t Broken = Report["violations"].size(); Broken != 0) {
    std::fprintf(stderr,
                 "cfgdb inspect: %s: the working database at %s breaks the format (%zu error%s, listed in the "
                 "report): what the module reads from it is not defined\n",
                 Options.Memory.c_str(), Report["memory"]["database"].get<std::string>().c_str(), Broken,
                 Broken == 1 ? "" : "s");
    return 2;
  }
  return Printed.Cut || Report.contains("cut") ? 1 : 0;
}

}  // namespace

int Inspect(const InspectOptions &Options) {
  // Checked ahead of the split between dump and image, since both paths later narrow the id to one
  // byte.
  if (Options.Sku && *Options.Sku > 255) {
    std::fprintf(stderr, "cfgdb inspect: --sku %u: a SKU id is 0 to 255\n", *Options.Sku);
    return 2;
  }
  if (Options.Json && Options.Toml) {
    std::fprintf(stderr, "cfgdb inspect: --json and --toml each print the whole board; give one\n");
    return 2;
  }
  // Placed before the checks below because a dump run may use --base and --hob-list and must not
  // have an IMAGE.
  if (!Options.Memory.empty()) {
    return InspectMemory(Options);
  }
  if (!Options.Base.empty() || !Options.HobList.empty()) {
    std::fprintf(stderr, "cfgdb inspect: --base and --hob-list place a memory dump: give it with --memory DUMP\n");
    return 2;
  }
  if (Options.Image.empty()) {
    std::fprintf(stderr, "cfgdb inspect: IMAGE is required (or --memory DUMP); cfgdb inspect --help says more\n");
    return 2;
  }
  // The report always goes to standard output, so --svg cannot.
  if (const ErrorOr<void> Distinct = host::CheckDistinctFiles({{"IMAGE", Options.Image}, {"--source", Options.Source}},
                                                              {{"the report", "-"}, {"--svg", Options.Svg}});
      Distinct.IsError()) {
    std::fprintf(stderr, "cfgdb inspect: %s\n", Distinct.GetError().Message.c_str());
    return 2;
  }
  // The board stays owned by Loaded, and Read below is a reference into it, so Loaded must live
  // until the last report is made.
  ErrorOr<readback::Board> Loaded = ReadBoardInput(Options.Image, Options.Source);
  if (Loaded.IsError()) {
    std::fprintf(stderr, "cfgdb inspect: %s\n", Loaded.GetError().Message.c_str());
    return 2;
  }
  const readback::Board &Read = Loaded.Value();
  // The map is rendered before anything is written, so its size can be judged while refusing still
  // leaves every output untouched.
  const std::string Svg = Options.Svg.empty() ? "" : readback::ByteMapSvg(Read);
  // Unlike the text report, an oversized map is refused rather than cut, as a truncated SVG would
  // not be a well-formed document. The report is not printed either, and the status is 1.
  if (!Options.Svg.empty() && Svg.size() > Options.MaxOutput) {
    std::fprintf(stderr,
                 "cfgdb inspect: --svg: the byte map of %zu bytes would pass the %zu-byte output limit; '%s' is "
                 "not written (--max-output raises it)\n",
                 Svg.size(), Options.MaxOutput, Options.Svg.c_str());
    return 1;
  }
  // The report and the map are written together, the report first: a
  // report that cannot be written leaves the old map as it was.
  const auto Write = [&Options, &Svg](const std::string &Report) -> bool {
    // Works in two phases: each output is staged first, and CommitAll runs only once all of them
    // are. A failure on the second file therefore returns before the first is committed. The order
    // of this vector is the order handed to CommitAll.
    std::vector<host::StagedFile> Staged;
    for (const auto &[Path, Bytes] :
         {std::pair<const std::string &, const std::string &>{"-", Report}, {Options.Svg, Svg}}) {
      // An empty path means --svg was not given, so the report is staged alone.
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
    // When no source can be made, this returns before Write, so a map asked for with --svg is not
    // written either.
    const ErrorOr<readback::ImageSource> Source = readback::ImageSourceText(Read);
    if (Source.IsError()) {
      std::fprintf(stderr, "cfgdb inspect: %s\n", Source.GetError().Message.c_str());
      return 1;
    }
    const BoundedOutput Printed = BoundedText(Source.Value().Text, Options.MaxOutput, "inspect");
    if (!Write(Printed.Text)) {
      return 2;
    }
    // A cut source answers 1 at once, and the messages about violations and warnings below are
    // then not printed.
    if (Printed.Cut) {
      return 1;
    }
    // The source of a broken image is a byte copy for tests; say so where a
    // pipeline sees it.
    if (const std::size_t Broken = Source.Value().Violations; Broken != 0) {
      std::fprintf(stderr,
                   "cfgdb inspect: %s breaks the format (%zu error%s, listed in the source); the source keeps "
                   "its bytes under [test] allow_odd = true\n",
                   Read.Path.c_str(), Broken, Broken == 1 ? "" : "s");
      return 1;
    }
    // Warnings are only mentioned on standard error; the status stays 0, whereas violations above
    // give 1.
    if (const std::size_t Warned = Source.Value().Warnings; Warned != 0) {
      std::fprintf(stderr,
                   "cfgdb inspect: %s is valid with %zu warning%s (listed in the source); the source keeps its "
                   "bytes under [test] allow_odd = true\n",
                   Read.Path.c_str(), Warned, Warned == 1 ? "" : "s");
    }
    return 0;
  }
  std::optional<std::uint8_t> Sku;
  if (Options.Sku) {
    Sku = static_cast<std::uint8_t>(*Options.Sku);
  }
  const nlohmann::ordered_json Report = readback::BoardReport(Read, Sku, Options.MaxOutput);
  const BoundedOutput Printed =
      BoundedText(Options.Json ? JsonText(Report) : readback::ReportText(Report), Options.MaxOutput, "inspect");
  if (!Write(Printed.Text)) {
    return 2;
  }
  // Zero needs all three: no violations, text that fitted, and a report that was not shortened
  // while being built. A broken image gives 1 here, where a broken database in a dump gives 2.
  return Report["violations"].empty() && !Printed.Cut && !Report.contains("cut") ? 0 : 1;
}

void AddInspectCommand(CLI::App &App) {
  // Shared because the parser keeps references to these fields and runs the callback after this
  // function has returned; the callback's copy of the pointer keeps them alive.
  auto Options = std::make_shared<InspectOptions>();
  CLI::App *Command = App.add_subcommand("inspect", "Read a board back: every token, value, space and table");
  Command
      ->add_option("IMAGE", Options->Image,
                   "A database image, or an image source (.toml) compiled on the fly; - for standard input.")
      ->type_name("FILE");
  Command
      ->add_option("--source", Options->Source,
                   "The image source IMAGE (or the dump's database) came from, to show its names.")
      ->type_name("SOURCE.toml");
  Command
      ->add_option("--memory", Options->Memory,
                   "Read the live database out of a memory dump instead of an image: the current SKU, every "
                   "token's current value and its callback slots. DUMP.json beside it, as `cfgdb run "
                   "--dump-memory` writes it, gives its base.")
      ->type_name("DUMP");
  Command->add_option("--base", Options->Base, "The address of the dump's first byte (default 0, or the sidecar's).")
      ->type_name("ADDR");
  Command
      ->add_option("--hob-list", Options->HobList,
                   "The address of the HOB list's first HOB; without it the dump is scanned for a handoff HOB "
                   "whose list walks to its end HOB.")
      ->type_name("ADDR");
  Command->add_option("--sku", Options->Sku, "Show the value each token has when SKU ID is current.")->type_name("ID");
  Command->add_flag("--json", Options->Json, "The same data as JSON, in the shape docs/inspect.md describes.");
  Command->add_flag("--toml", Options->Toml, "An image source that `cfgdb compile` turns back into the same bytes.");
  Command
      ->add_option("--svg", Options->Svg,
                   "Also write the byte map, to scale and labelled, as SVG to FILE (whole or not at all).")
      ->type_name("FILE");
  Command
      ->add_option("--max-output", Options->MaxOutput,
                   "Print (or write to --svg) at most BYTES; a longer output is cut, with a line saying how much "
                   "was left out, and the status is 1. Default 16 MiB.")
      ->type_name("BYTES");
  Command->footer(
      "Runs the image checker first and shows its errors in place of values it cannot read, and its\n"
      "warnings beside the tokens they concern.\n"
      "Exit status: 0 for a valid image, warnings or not; 1 when the image breaks the format (after the\n"
      "report, or after the source --toml writes for it under [test] allow_odd = true) or --toml cannot\n"
      "rebuild it, or the output passed --max-output and was cut; 2 for bad input, with a message on\n"
      "standard error. With --memory: 0, or 1 for a cut output; 2 for a dump that holds no live database\n"
      "the module would serve (no HOB list, a list that runs out of the dump or loops, a missing or second\n"
      "HOB), or one whose database breaks the format (after the report).");
  // The callback has no return value, so a nonzero status travels as an exception to whoever
  // called the parser. Zero returns normally.
  Command->callback([Options]() {
    const int Status = Inspect(*Options);
    if (Status != 0) {
      throw CLI::RuntimeError(Status);
    }
  });
}

}  // namespace cfgdb::cli
