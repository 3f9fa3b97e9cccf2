// The firmware's transcript against the host play's: the comparison that
// follows the emulator's COM1 as it arrives and finds the first byte where
// the two part, or the line the firmware's stops short of.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ia32_run.h"

namespace cfgdb::cli::ia32 {

// Follows the firmware's transcript against the host's: the first byte where
// they part, and the line it lies on.
class TranscriptComparison {
 public:
  explicit TranscriptComparison(const HeldTranscript &Host) : Host_(Host) {}

  void Take(const std::uint8_t *Bytes, std::size_t Length) {
    while (Length != 0 && !Differs_) {
      std::uint8_t Expected[4096];
      const std::size_t Want = Length < sizeof Expected ? Length : sizeof Expected;
      const std::size_t Got = Host_.ReadAt(Seen_, Expected, Want);
      std::size_t Same = 0;
      while (Same < Got && Expected[Same] == Bytes[Same]) {
        Lines_ += Bytes[Same] == '\n' ? 1 : 0;
        ++Same;
      }
      Seen_ += Same;
      Bytes += Same;
      Length -= Same;
      if (Same < Want) {
        Differs_ = true;
      }
    }
  }
  bool Differs() const { return Differs_; }
  bool CutShort() const { return !Differs_ && Seen_ < Host_.Size(); }
  // The line (from 1) of the first byte that differs or is missing.
  std::uint64_t Line() const { return Lines_ + 1; }

 private:
  const HeldTranscript &Host_;
  std::uint64_t Seen_ = 0;
  std::uint64_t Lines_ = 0;
  bool Differs_ = false;
};

}  // namespace cfgdb::cli::ia32
