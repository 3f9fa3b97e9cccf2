#include "cfgdb_host/read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cfgdb::host {

FileRead ReadBoundedFile(const std::string &Path, std::size_t MaxBytes, DashPath Dash) {
  FileRead Read;
  const bool FromStdin = Dash == DashPath::StandardInput && Path == "-";
  std::FILE *File = FromStdin ? stdin : std::fopen(Path.c_str(), "rb");
  if (File == nullptr) {
    Read.Fault = ReadFault::CannotOpen;
    Read.Why = std::strerror(errno);
    return Read;
  }
  char Chunk[65536];
  for (;;) {
    const std::size_t Got = std::fread(Chunk, 1, sizeof(Chunk), File);
    Read.Bytes.append(Chunk, Got);
    if (Read.Bytes.size() > MaxBytes) {
      Read.Fault = ReadFault::TooLarge;
      Read.Why = "larger than " + std::to_string(MaxBytes) + " bytes";
      break;
    }
    if (Got < sizeof(Chunk)) {
      break;
    }
  }
  if (std::ferror(File) != 0) {
    Read.Fault = ReadFault::CannotRead;
    Read.Why = std::strerror(errno);
  }
  if (!FromStdin) {
    std::fclose(File);
  }
  if (Read.Fault != ReadFault::None) {
    Read.Bytes.clear();
  }
  return Read;
}

ErrorOr<std::vector<std::uint8_t>> ReadFileBytes(const std::string &Path, std::size_t MaxBytes) {
  const FileRead Read = ReadBoundedFile(Path, MaxBytes, DashPath::FileName);
  switch (Read.Fault) {
    case ReadFault::None:
      break;
    case ReadFault::TooLarge:
      return Error{"'" + Path + "' is " + Read.Why};
    case ReadFault::CannotOpen:
    case ReadFault::CannotRead:
      return Error{"cannot read '" + Path + "': " + Read.Why};
  }
  return std::vector<std::uint8_t>(Read.Bytes.begin(), Read.Bytes.end());
}

}  // namespace cfgdb::host
