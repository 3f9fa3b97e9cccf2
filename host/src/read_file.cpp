/*
 * Reads a file or standard input in chunks, up to a byte limit, and answers its bytes or an Error.
 * ReadBoundedFile does the reading and records any fault; Worded turns that fault into a message.
 * The two ErrorOr functions chain them and must give both the same Path and DashPath, or a message
 * could name the wrong source.
 */
#include "cfgdb_host/read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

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
    // Tested after the append, so up to one chunk beyond the limit is held: with MaxBytes 100000,
    // a second full chunk makes 131072 and ends the loop.
    if (Read.Bytes.size() > MaxBytes) {
      Read.Fault = ReadFault::TooLarge;
      Read.Why = "larger than " + std::to_string(MaxBytes) + " bytes";
      break;
    }
    // A short count is the end of input or an error; ferror tells which.
    if (Got < sizeof(Chunk)) {
      break;
    }
  }
  // Must precede fclose, which may change errno.
  if (std::ferror(File) != 0) {
    Read.Fault = ReadFault::CannotRead;
    Read.Why = std::strerror(errno);
  }
  if (!FromStdin) {
    std::fclose(File);
  }
  // A fault never carries partial bytes.
  if (Read.Fault != ReadFault::None) {
    Read.Bytes.clear();
  }
  return Read;
}

namespace {

// The bytes, or the read's fault in the one wording of every command.
ErrorOr<std::string> Worded(FileRead Read, const std::string &Path, DashPath Dash) {
  const std::string Name = Dash == DashPath::StandardInput && Path == "-" ? "standard input" : "'" + Path + "'";
  switch (Read.Fault) {
    case ReadFault::None:
      break;
    case ReadFault::TooLarge:
      return Error{Name + " is " + Read.Why};
    case ReadFault::CannotOpen:
    case ReadFault::CannotRead:
      return Error{"cannot read " + Name + ": " + Read.Why};
  }
  return std::move(Read.Bytes);
}

}  // namespace

ErrorOr<std::vector<std::uint8_t>> ReadFileBytes(const std::string &Path, std::size_t MaxBytes) {
  const std::string Bytes =
      CFGDB_TRY(Worded(ReadBoundedFile(Path, MaxBytes, DashPath::FileName), Path, DashPath::FileName));
  return std::vector<std::uint8_t>(Bytes.begin(), Bytes.end());
}

ErrorOr<std::string> ReadInputFile(const std::string &Path, std::size_t MaxBytes) {
  return Worded(ReadBoundedFile(Path, MaxBytes, DashPath::StandardInput), Path, DashPath::StandardInput);
}

}  // namespace cfgdb::host
