#include "read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cfgdb::pack {

sim::MaybeError ReadFileBytes(const std::string &Path, std::size_t Limit, std::vector<std::uint8_t> *Bytes) {
  std::FILE *File = std::fopen(Path.c_str(), "rb");
  if (File == nullptr) {
    return sim::Error{"cannot read '" + Path + "': " + std::strerror(errno)};
  }
  Bytes->clear();
  std::uint8_t Chunk[65536];
  std::size_t Got = 0;
  while ((Got = std::fread(Chunk, 1, sizeof Chunk, File)) > 0) {
    Bytes->insert(Bytes->end(), Chunk, Chunk + Got);
    if (Bytes->size() > Limit) {
      std::fclose(File);
      return sim::Error{"'" + Path + "' is larger than " + std::to_string(Limit) + " bytes"};
    }
  }
  const bool Failed = std::ferror(File) != 0;
  const int Why = errno;
  std::fclose(File);
  if (Failed) {
    return sim::Error{"cannot read '" + Path + "': " + std::strerror(Why)};
  }
  return std::nullopt;
}

}  // namespace cfgdb::pack
