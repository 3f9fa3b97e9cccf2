// The files of one `cfgdb run --ia32`: the volume and the run file the
// emulator reads, the copies of its outputs, and the memory stream with
// --dump-memory. They are unnamed temporary files that no end of the run can
// leave behind, unless CFGDB_IA32_KEEP names a folder to keep them in, with
// the emulator's command line, for the run to be repeated by hand. Here too
// are the descriptor and write helpers every part of the runner uses.
#pragma once

#include <cfgdb_host/error.h>
#include <unistd.h>

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "ia32_run.h"

namespace cfgdb::cli::ia32 {

// Writes every byte to Fd; false with errno set when a write fails.
bool WriteAll(int Fd, const void *Bytes, std::size_t Length);

// A file descriptor that closes with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int Fd) : Fd_(Fd) {}
  OwnedFd(OwnedFd &&Other) noexcept : Fd_(std::exchange(Other.Fd_, -1)) {}
  OwnedFd &operator=(OwnedFd &&Other) noexcept {
    Reset(std::exchange(Other.Fd_, -1));
    return *this;
  }
  OwnedFd(const OwnedFd &) = delete;
  OwnedFd &operator=(const OwnedFd &) = delete;
  ~OwnedFd() { Reset(-1); }
  int Release() { return std::exchange(Fd_, -1); }
  int Get() const { return Fd_; }
  bool Valid() const { return Fd_ >= 0; }
  void Reset(int Fd) {
    if (Fd_ >= 0) {
      close(Fd_);
    }
    Fd_ = Fd;
  }
  // Closes now; false with errno set when the close reports a lost write.
  bool Close() {
    const int Fd = std::exchange(Fd_, -1);
    return Fd < 0 || close(Fd) == 0;
  }

 private:
  int Fd_ = -1;
};

// TMPDIR, else /tmp.
std::string TemporaryFolder();

// A file with no name in the temporary folder: it goes when its last
// descriptor closes, so no end of the run, not even SIGKILL, leaves it.
ErrorOr<OwnedFd> OpenUnnamedFile();

// The run's files. Unnamed files unless CFGDB_IA32_KEEP names a folder: then
// the volume, the run file and every output are left there, with the
// emulator's command line in qemu.cmd, so the run can be repeated (under a
// debugger, say).
struct RunFiles {
  std::string Keep;  // the kept folder, or empty
  OwnedFd Volume;
  OwnedFd Run;
  std::string VolumePath;  // as the emulator is told
  std::string RunPath;
  // Copies of the outputs in the kept folder.
  OwnedFd KeptTranscript;
  OwnedFd KeptErrors;
  OwnedFd KeptLog;
  // With --dump-memory: where COM3 carries the stub's memory dump.
  OwnedFd Memory;
  std::string MemoryPath;

  std::string operator/(const char *Name) const { return Keep + "/" + Name; }
  std::string Named() const {
    return Keep.empty()
               ? "set CFGDB_IA32_KEEP=DIR to keep the run's files"
               : "the run's files are kept in " + Keep + " (volume.fv, run.bin, stdout, stderr, qemu.log, qemu.cmd" +
                     (MemoryPath.empty() ? ")" : ", memory.stream)");
  }
};

// A kept file, created or emptied; an error names it.
ErrorOr<OwnedFd> CreateKeptFile(const std::string &Path);

// The name that reaches the open file Fd.
std::string FdPath(int Fd);

// In the emulator: the volume and the run file at these descriptors, COM1
// on standard output and COM2 at kErrorsFd, its own messages on standard
// error.
constexpr int kErrorsFd = 3;
constexpr int kVolumeFd = 4;
constexpr int kRunFd = 5;
constexpr int kMemoryFd = 6;

// The run's files for Inputs, kept or unnamed as CFGDB_IA32_KEEP says.
ErrorOr<RunFiles> MakeRunFiles(const Ia32Inputs &Inputs);

}  // namespace cfgdb::cli::ia32
