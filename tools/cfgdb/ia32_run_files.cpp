// The run's files: unnamed temporary files handed to the emulator through
// /dev/fd, or files kept in the folder CFGDB_IA32_KEEP names, each written
// whole and checked when it closes.
#include "ia32_run_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cfgdb::cli::ia32 {
namespace {

// Writes Bytes into a kept file, closed and checked, or into an unnamed one
// left open for the emulator to read through /dev/fd.
ErrorOr<void> WriteInput(const RunFiles &Files, const char *Name, std::span<const std::uint8_t> Bytes, OwnedFd *Fd,
                         std::string *Path) {
  if (!Files.Keep.empty()) {
    *Path = Files / Name;
    OwnedFd Out = CFGDB_TRY(CreateKeptFile(*Path));
    if (!WriteAll(Out.Get(), Bytes.data(), Bytes.size()) || !Out.Close()) {
      return Error{"cannot write " + *Path + ": " + std::strerror(errno)};
    }
    return {};
  }
  OwnedFd Writer = CFGDB_TRY(OpenUnnamedFile());
  const std::string Failed = std::string("cannot write the ") + Name + " in " + TemporaryFolder() + ": ";
  if (!WriteAll(Writer.Get(), Bytes.data(), Bytes.size())) {
    return Error{Failed + std::strerror(errno)};
  }
  // Read back through a descriptor of its own, so that the writer can be
  // closed and its close checked before the emulator reads the file.
  Fd->Reset(open(FdPath(Writer.Get()).c_str(), O_RDONLY | O_CLOEXEC));
  if (!Fd->Valid() || !Writer.Close()) {
    return Error{Failed + std::strerror(errno)};
  }
  return {};
}

}  // namespace

// Writes every byte to Fd; false with errno set when a write fails.
bool WriteAll(int Fd, const void *Bytes, std::size_t Length) {
  const auto *At = static_cast<const std::uint8_t *>(Bytes);
  while (Length != 0) {
    const ssize_t Done = write(Fd, At, Length);
    if (Done < 0 && errno == EINTR) {
      continue;
    }
    if (Done <= 0) {
      if (Done == 0) {
        errno = EIO;
      }
      return false;
    }
    At += Done;
    Length -= static_cast<std::size_t>(Done);
  }
  return true;
}

std::string TemporaryFolder() {
  const char *Folder = std::getenv("TMPDIR");
  return Folder != nullptr && *Folder != 0 ? Folder : "/tmp";
}

ErrorOr<OwnedFd> OpenUnnamedFile() {
  const std::string Folder = TemporaryFolder();
  int Fd = open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (Fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string Template = Folder + "/cfgdb-ia32-XXXXXX";
    Fd = mkostemp(Template.data(), O_CLOEXEC);
    if (Fd >= 0) {
      unlink(Template.c_str());
    }
  }
  if (Fd < 0) {
    return Error{"cannot make a temporary file in " + Folder + ": " + std::strerror(errno)};
  }
  return OwnedFd(Fd);
}

ErrorOr<OwnedFd> CreateKeptFile(const std::string &Path) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    return Error{"cannot write " + Path + ": " + std::strerror(errno)};
  }
  return OwnedFd(Fd);
}

std::string FdPath(int Fd) { return "/dev/fd/" + std::to_string(Fd); }

ErrorOr<RunFiles> MakeRunFiles(const Ia32Inputs &Inputs) {
  RunFiles Files;
  if (const char *Kept = std::getenv("CFGDB_IA32_KEEP"); Kept != nullptr && *Kept != 0) {
    Files.Keep = Kept;
    if (mkdir(Kept, 0755) != 0 && errno != EEXIST) {
      return Error{"cannot make " + Files.Keep + ": " + std::strerror(errno)};
    }
    Files.KeptTranscript = CFGDB_TRY(CreateKeptFile(Files / "stdout"));
    Files.KeptErrors = CFGDB_TRY(CreateKeptFile(Files / "stderr"));
    Files.KeptLog = CFGDB_TRY(CreateKeptFile(Files / "qemu.log"));
  }
  CFGDB_TRY(WriteInput(Files, "volume.fv", Inputs.Volume, &Files.Volume, &Files.VolumePath));
  CFGDB_TRY(WriteInput(Files, "run.bin", Inputs.RunFile, &Files.Run, &Files.RunPath));
  if (!Inputs.DumpMemory.empty()) {
    if (Files.Keep.empty()) {
      Files.Memory = CFGDB_TRY(OpenUnnamedFile());
      Files.MemoryPath = FdPath(kMemoryFd);
    } else {
      Files.MemoryPath = Files / "memory.stream";
      Files.Memory = CFGDB_TRY(CreateKeptFile(Files.MemoryPath));
    }
  }
  if (Files.Keep.empty()) {
    Files.VolumePath = FdPath(kVolumeFd);
    Files.RunPath = FdPath(kRunFd);
  }
  return Files;
}

}  // namespace cfgdb::cli::ia32
