// Fuzz target: a TOML image source through CompileSource, as `cfgdb compile`
// reads one. Any text must give an image or an error that names the file;
// an exception that leaves CompileSource is a crash of the tool.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imagebuilder/image_source.h"

namespace {

[[noreturn]] void Broken(const char *What, const std::string &Detail) {
  std::fprintf(stderr, "image source target: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const std::string_view Text(reinterpret_cast<const char *>(Data), Size);
  const auto Image = cfgdb::image::CompileSource(Text, "fuzz.toml");
  if (Image.IsError()) {
    // Every refusal points the user at the source.
    if (Image.GetError().Message.rfind("fuzz.toml:", 0) != 0) {
      Broken("an error does not begin with the file name", Image.GetError().Message);
    }
    return 0;
  }
  if (Image.Value().Bytes.size() != Image.Value().ImageLength) {
    Broken("the image bytes differ from the computed ImageLength", Image.Value().Describe());
  }
  // What `cfgdb compile --layout` prints.
  const std::string Layout = Image.Value().Describe();
  if (Layout.empty()) {
    Broken("the layout listing is empty", Layout);
  }
  return 0;
}
