// Fuzz target: any bytes read back as `cfgdb inspect` reads an image file:
// the report for every SKU and for one, its table, the byte map, and the
// image source. Its promises: nothing reads outside the bytes (the sanitizer
// build catches that where it happens), a board compared with itself shows
// no difference, a source is only answered when it compiles back to the same
// bytes, and the source of an image that breaks the format needs the opt-in
// for odd images. Reports are bounded at 1 MiB instead of the commands'
// 16 MiB: the cut is the same code, and every input stays well within the
// fuzzer's time limit under the sanitizers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cfgdb_readback/board.h"
#include "cfgdb_readback/byte_map.h"
#include "cfgdb_readback/diff.h"
#include "cfgdb_readback/report.h"
#include "cfgdb_readback/source_text.h"

constexpr std::size_t kReportBytes = 1u << 20;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  cfgdb::readback::Board Read;
  Read.Path = "fuzz.bin";
  Read.Image.assign(Data, Data + Size);
  const nlohmann::ordered_json Report = cfgdb::readback::BoardReport(Read, std::nullopt, kReportBytes);
  const std::string Text = cfgdb::readback::ReportText(Report);
  const std::string Sku =
      cfgdb::readback::ReportText(cfgdb::readback::BoardReport(Read, Size > 0 ? Data[0] : 0, kReportBytes));
  const std::string Svg = cfgdb::readback::ByteMapSvg(Read);
  if (Text.empty() || Sku.empty() || Svg.empty()) {
    std::abort();
  }
  // A board agrees with itself; a cut report says so on one line per side.
  const std::vector<std::string> Differences = cfgdb::readback::DiffBoards(Read, Read, kReportBytes);
  if (Differences.size() != (Report.contains("cut") ? 2u : 0u)) {
    std::fprintf(stderr, "inspect target: a board differs from itself\n");
    std::abort();
  }
  const cfgdb::ErrorOr<cfgdb::readback::ImageSource> Source = cfgdb::readback::ImageSourceText(Read);
  if (Source.IsError()) {
    return 0;
  }
  const std::string &SourceText = Source.Value().Text;
  if (!Report["violations"].empty() && SourceText.find("[test]\nallow_odd = true\n") == std::string::npos) {
    std::fprintf(stderr, "inspect target: a source without the opt-in answered for an image that breaks the format\n");
    std::abort();
  }
  const cfgdb::ErrorOr<cfgdb::readback::Board> Again = cfgdb::readback::CompileBoard(SourceText, "fuzz.toml");
  if (Again.IsError() || Again.Value().Image != Read.Image) {
    std::fprintf(stderr, "inspect target: the source answered does not build the image\n");
    std::abort();
  }
  return 0;
}
