// One bounded file read for every host tool: an image, a script or a source
// is small, so a file far larger (or a device named by mistake) is refused
// before it is read into memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cfgdb_host/error.h"

namespace cfgdb::host {

// Whether the path "-" names standard input or a file called "-".
enum class DashPath { StandardInput, FileName };

// The most a tool reads of any one input: an image is at most 64 KiB, a
// source or a script a few kilobytes, and a module's PE32 image fits a
// 16 MiB firmware file; a far larger file is refused before it is read.
inline constexpr std::size_t kMaxInputBytes = 16u << 20;

enum class ReadFault { None, CannotOpen, CannotRead, TooLarge };

struct FileRead {
  std::string Bytes;
  ReadFault Fault = ReadFault::None;
  // Why the read failed, for a message: the system's reason, or
  // "larger than N bytes".
  std::string Why;
};

// The whole of the file at Path, or a fault when it cannot be opened or read
// or holds more than MaxBytes.
// A caller that words its own message per fault (or reads standard input)
// takes this form; ReadFileBytes is the one for everything else.
FileRead ReadBoundedFile(const std::string &Path, std::size_t MaxBytes, DashPath Dash);

// The bytes of the file at Path. A failure names the file and why:
// "cannot read 'PATH': REASON", or "'PATH' is larger than N bytes" when it
// holds more than MaxBytes, which is refused before it is read whole.
ErrorOr<std::vector<std::uint8_t>> ReadFileBytes(const std::string &Path, std::size_t MaxBytes);

// The same read for a command's input, where "-" is standard input
// ("cannot read standard input: REASON"). A command takes "-" for at most
// one of its inputs (CheckDistinctFiles in write_file.h).
ErrorOr<std::string> ReadInputFile(const std::string &Path, std::size_t MaxBytes);

}  // namespace cfgdb::host
