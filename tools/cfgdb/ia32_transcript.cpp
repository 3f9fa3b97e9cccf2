// The host play's transcript held in an unnamed temporary file while the
// firmware run waits for it: appended to by the host play, read back at any
// offset by the comparison, and copied whole when the host's output is the
// run's.
#include "ia32_run.h"

#include <cerrno>
#include <utility>

#include "ia32_run_files.h"

namespace cfgdb::cli {

using ia32::OwnedFd;

HeldTranscript::HeldTranscript(HeldTranscript &&Other) noexcept
    : Fd_(std::exchange(Other.Fd_, -1)), Size_(Other.Size_), WriteError_(Other.WriteError_) {}

HeldTranscript &HeldTranscript::operator=(HeldTranscript &&Other) noexcept {
  std::swap(Fd_, Other.Fd_);
  Size_ = Other.Size_;
  WriteError_ = Other.WriteError_;
  return *this;
}

HeldTranscript::~HeldTranscript() {
  if (Fd_ >= 0) {
    close(Fd_);
  }
}

ErrorOr<void> HeldTranscript::Open() {
  OwnedFd File = CFGDB_TRY(ia32::OpenUnnamedFile());
  Fd_ = File.Release();
  return {};
}

void HeldTranscript::Append(VOID *Context, const CHAR8 *Text, UINTN Length) {
  auto &Held = *static_cast<HeldTranscript *>(Context);
  if (Held.WriteError_ != 0) {
    return;
  }
  if (!ia32::WriteAll(Held.Fd_, Text, Length)) {
    Held.WriteError_ = errno;
    return;
  }
  Held.Size_ += Length;
}

CFGDB_SCRIPT_SINK HeldTranscript::Sink() { return {Append, this}; }

std::size_t HeldTranscript::ReadAt(std::uint64_t Offset, std::uint8_t *Out, std::size_t Length) const {
  std::size_t Done = 0;
  while (Done < Length && Offset + Done < Size_) {
    const ssize_t Got = pread64(Fd_, Out + Done, Length - Done, static_cast<off64_t>(Offset + Done));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got <= 0) {
      break;
    }
    Done += static_cast<std::size_t>(Got);
  }
  return Done;
}

bool HeldTranscript::CopyTo(int To) const {
  std::uint8_t Bytes[65536];
  for (std::uint64_t Offset = 0; Offset < Size_;) {
    const std::size_t Got = ReadAt(Offset, Bytes, sizeof Bytes);
    if (Got == 0 || !ia32::WriteAll(To, Bytes, Got)) {
      return false;
    }
    Offset += Got;
  }
  return true;
}

}  // namespace cfgdb::cli
