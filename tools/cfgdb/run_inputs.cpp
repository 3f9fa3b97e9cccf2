#include "run_inputs.h"
#include "run_names.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/database_format.h>
#include <cfgdb_host/read_file.h>

#include <cstdint>
#include <cstdio>

namespace cfgdb::cli {
namespace {

// The module takes images of at most 64 KiB and a script is a list of calls;
// files far larger are refused before they are read into memory whole.
constexpr std::size_t kMaxFileBytes = 16u << 20;

}  // namespace

bool ReadRunInputs(const RunOptions &Options, RunInputs *Inputs) {
  const host::FileRead ImageRead = host::ReadBoundedFile(Options.Image, kMaxFileBytes, host::DashPath::StandardInput);
  if (ImageRead.Fault != host::ReadFault::None) {
    std::fprintf(stderr, "cfgdb run: cannot read IMAGE '%s': %s\n", Options.Image.c_str(), ImageRead.Why.c_str());
    return false;
  }
  Inputs->Image = ImageRead.Bytes;
  if (!CompileRunSource(Options.Image, &Inputs->Image)) {  // a source compiled on the fly
    return false;
  }
  const std::string *Image = &Inputs->Image;
  // The module trusts its image and copies ImageLength bytes of it at start;
  // an image that cannot hold its header, or that is shorter than it says,
  // would have it read past the module's file.
  constexpr std::size_t kHeaderBytes = sizeof(CONFIG_DATABASE_HEADER);
  if (Image->size() < kHeaderBytes) {
    std::fprintf(stderr, "cfgdb run: IMAGE '%s': %zu bytes cannot hold the %zu-byte database header\n",
                 Options.Image.c_str(), Image->size(), kHeaderBytes);
    return false;
  }
  const auto *Header = reinterpret_cast<const std::uint8_t *>(Image->data());
  const std::uint32_t Length = ImageLength(Header);
  if (Length > Image->size()) {
    std::fprintf(stderr, "cfgdb run: IMAGE '%s': ImageLength %u is beyond the image's %zu bytes\n",
                 Options.Image.c_str(), Length, Image->size());
    return false;
  }
  const host::FileRead ScriptRead = host::ReadBoundedFile(Options.Script, kMaxFileBytes, host::DashPath::StandardInput);
  if (ScriptRead.Fault != host::ReadFault::None) {
    std::fprintf(stderr, "cfgdb run: cannot read SCRIPT '%s': %s\n", Options.Script.c_str(), ScriptRead.Why.c_str());
    return false;
  }
  Inputs->Script = ScriptRead.Bytes;
  if (!NameRunScript(Options, &Inputs->Script)) {  // a source's names in the script
    return false;
  }
  return true;
}

}  // namespace cfgdb::cli
