#include "cfgdb_host/write_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace cfgdb::host {
namespace {

Error WriteFailure(const std::string &Path, int Reason) {
  return Error{"cannot write '" + Path + "': " + std::strerror(Reason)};
}

// Every byte of Bytes to the open descriptor, through short writes and
// interruptions; answers 0 or the errno of the write that failed.
int WriteAll(int Descriptor, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const ssize_t Wrote = ::write(Descriptor, Bytes.data(), Bytes.size());
    if (Wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (Wrote == 0) {
      return ENOSPC;  // a device that takes nothing more
    }
    Bytes.remove_prefix(static_cast<std::size_t>(Wrote));
  }
  return 0;
}

// A device or a pipe is written where it is: it cannot be replaced, and a
// file put in its place (say over /dev/full) would be wrong twice.
ErrorOr<void> WriteInPlace(const std::string &Path, std::string_view Bytes) {
  const int Descriptor = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    return WriteFailure(Path, errno);
  }
  const int Reason = WriteAll(Descriptor, Bytes);
  if (::close(Descriptor) != 0 && Reason == 0) {
    return WriteFailure(Path, errno);
  }
  if (Reason != 0) {
    return WriteFailure(Path, Reason);
  }
  return {};
}

// The permissions a new file gets from this process: 0666 less the umask.
mode_t NewFileMode() {
  const mode_t Mask = ::umask(0);
  ::umask(Mask);
  return 0666 & ~Mask;
}

// The temporary file beside Target, written, synced and closed; answers 0
// or the errno of the step that failed (the caller removes the file).
int WriteTemporary(int Descriptor, std::string_view Bytes, mode_t Mode) {
  int Reason = ::fchmod(Descriptor, Mode) == 0 ? 0 : errno;
  if (Reason == 0) {
    Reason = WriteAll(Descriptor, Bytes);
  }
  // A file system that cannot sync (EINVAL) still has the bytes written.
  if (Reason == 0 && ::fsync(Descriptor) != 0 && errno != EINVAL) {
    Reason = errno;
  }
  if (::close(Descriptor) != 0 && Reason == 0) {
    Reason = errno;
  }
  return Reason;
}

// The folder a file lies in: its temporary file goes there, and the folder
// is synced after the rename.
std::filesystem::path FolderOf(const std::string &Target) {
  const std::filesystem::path Destination(Target);
  return Destination.has_parent_path() ? Destination.parent_path() : ".";
}

// The file a write to Path makes when Path does not exist yet: through
// links that name nothing yet, the file the last of them names, so the
// links stay as they are (as a write through them in place would leave
// them).
std::string FileToMake(const std::string &Path) {
  constexpr int kMaxLinks = 40;  // as many as the system follows itself
  std::string Current = Path;
  for (int Followed = 0; Followed < kMaxLinks; ++Followed) {
    struct stat Info {};
    std::error_code Failed;
    if (::lstat(Current.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) {
      break;
    }
    const std::filesystem::path Target = std::filesystem::read_symlink(Current, Failed);
    if (Failed) {
      break;
    }
    Current = Target.is_absolute() ? Target.string() : (FolderOf(Current) / Target).string();
  }
  return Current;
}

// The temporary file's name beside Target: the target's own name, cut
// short so that the name stays within what a folder takes (255 bytes)
// for the longest name of a target.
std::string TemporaryName(const std::string &Target) {
  constexpr std::size_t kKeptBytes = 200;
  const std::string Name = std::filesystem::path(Target).filename().string();
  return (FolderOf(Target) / ("." + Name.substr(0, kKeptBytes) + ".partial-XXXXXX")).string();
}

// The temporary files staged and neither committed nor removed yet, for
// the signal handler, which may only read what it finds here: each slot a
// path of its own and a flag set once the path is whole.
struct PendingTemporary {
  std::atomic<bool> Held;
  char Path[PATH_MAX];
};
constexpr std::size_t kMaxPending = 16;  // a command stages one output or two
constexpr std::size_t kNoSlot = SIZE_MAX;
std::array<PendingTemporary, kMaxPending> Pending;

// Answers the slot that now holds Path, or kNoSlot when all are taken
// (the file is then removed by the command alone, as any other).
std::size_t HoldPending(const std::string &Path) {
  for (std::size_t Slot = 0; Path.size() < PATH_MAX && Slot < kMaxPending; ++Slot) {
    PendingTemporary &Entry = Pending[Slot];
    if (!Entry.Held.load()) {
      std::memcpy(Entry.Path, Path.c_str(), Path.size() + 1);
      Entry.Held.store(true);  // after the path is whole
      return Slot;
    }
  }
  return kNoSlot;
}

void ReleasePending(std::size_t Slot) {
  if (Slot != kNoSlot) {
    Pending[Slot].Held.store(false);
  }
}

extern "C" void RemovePendingAndEnd(int Signal) {
  for (PendingTemporary &Entry : Pending) {
    if (Entry.Held.load()) {
      ::unlink(Entry.Path);
    }
  }
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

// The open descriptor a path names: "-" and /dev/stdout standard output,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N. Opened again by name, the
// file behind it would be written from its start (or replaced), not where
// the descriptor stands, so `>>log` would lose the log.
std::optional<int> DescriptorNamed(const std::string &Path) {
  if (Path == "-" || Path == "/dev/stdout") {
    return STDOUT_FILENO;
  }
  if (Path == "/dev/stderr") {
    return STDERR_FILENO;
  }
  for (const std::string_view Folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (Path.size() <= Folder.size() || Path.compare(0, Folder.size(), Folder) != 0 ||
        Path.find_first_not_of("0123456789", Folder.size()) != std::string::npos || Path.size() - Folder.size() > 9) {
      continue;
    }
    const int Descriptor = std::stoi(Path.substr(Folder.size()));
    if (::fcntl(Descriptor, F_GETFD) != -1) {
      return Descriptor;
    }
  }
  return std::nullopt;
}

std::string StandardOutputFailure(int Reason) {
  return std::string("cannot write standard output: ") + (Reason != 0 ? std::strerror(Reason) : "a write failed");
}

}  // namespace

ErrorOr<StagedFile> StagedFile::Stage(const std::string &Path, std::string_view Bytes) {
  StagedFile Staged;
  Staged.Path_ = Path;
  if (const std::optional<int> Descriptor = DescriptorNamed(Path)) {
    Staged.Descriptor_ = *Descriptor;
    Staged.InPlace_ = Bytes;
    return Staged;
  }
  struct stat Existing {};
  const bool Exists = Path != "-" && ::stat(Path.c_str(), &Existing) == 0;
  // A path that leads nowhere but is not missing either (a loop of links,
  // a folder that cannot be searched) is refused as a write through it would be.
  if (Path != "-" && !Exists && errno != ENOENT) {
    return WriteFailure(Path, errno);
  }
  if (Exists && S_ISDIR(Existing.st_mode)) {
    return WriteFailure(Path, EISDIR);
  }
  if (Exists && !S_ISREG(Existing.st_mode)) {
    Staged.InPlace_ = Bytes;
    return Staged;
  }
  // Through a link, the file it names is replaced (or made) and the link kept.
  Staged.Target_ = FileToMake(Path);
  if (Exists) {
    if (char *Resolved = ::realpath(Path.c_str(), nullptr)) {
      Staged.Target_ = Resolved;
      std::free(Resolved);
    }
  }
  std::string Temporary = TemporaryName(Staged.Target_);
  const int Descriptor = ::mkstemp(Temporary.data());
  if (Descriptor < 0) {
    return WriteFailure(Path, errno);
  }
  Staged.Temporary_ = Temporary;
  Staged.Pending_ = HoldPending(Temporary);
  if (Exists) {
    // The replacement keeps the old file's owner where this process may
    // give it (as root); elsewhere it is the process's own, as it was.
    static_cast<void>(::fchown(Descriptor, Existing.st_uid, Existing.st_gid));
  }
  if (const int Reason = WriteTemporary(Descriptor, Bytes, Exists ? Existing.st_mode & 07777 : NewFileMode());
      Reason != 0) {
    return WriteFailure(Path, Reason);  // the destructor removes the temporary
  }
  return Staged;
}

ErrorOr<void> StagedFile::Commit() {
  if (Temporary_.empty()) {
    const std::string Bytes = std::move(InPlace_);
    InPlace_.clear();
    if (Descriptor_ < 0) {
      return WriteInPlace(Path_, Bytes);
    }
    // What stdio holds goes first; the bytes then go to the descriptor
    // itself, so a failure is reported here once and leaves no error in
    // the stream for the check at exit to report again.
    errno = 0;
    if (Descriptor_ == STDOUT_FILENO && std::fflush(stdout) != 0) {
      return Path_ == "-" ? Error{StandardOutputFailure(errno)} : WriteFailure(Path_, errno);
    }
    if (const int Reason = WriteAll(Descriptor_, Bytes); Reason != 0) {
      return Path_ == "-" ? Error{StandardOutputFailure(Reason)} : WriteFailure(Path_, Reason);
    }
    return {};
  }
  if (::rename(Temporary_.c_str(), Target_.c_str()) != 0) {
    return WriteFailure(Path_, errno);
  }
  ReleasePending(Pending_);
  Pending_ = kNoSlot;
  Temporary_.clear();
  // The rename itself reaches the disk with the folder; a folder that
  // cannot be synced has the new file all the same.
  const int Folder = ::open(FolderOf(Target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Folder >= 0) {
    static_cast<void>(::fsync(Folder));
    ::close(Folder);
  }
  return {};
}

StagedFile::StagedFile(StagedFile &&Other) noexcept
    : Path_(std::move(Other.Path_)),
      Target_(std::move(Other.Target_)),
      Temporary_(std::move(Other.Temporary_)),
      InPlace_(std::move(Other.InPlace_)),
      Descriptor_(Other.Descriptor_),
      Pending_(Other.Pending_) {
  Other.Temporary_.clear();
  Other.Pending_ = kNoSlot;
}

StagedFile::~StagedFile() {
  if (!Temporary_.empty()) {
    ::unlink(Temporary_.c_str());
  }
  ReleasePending(Pending_);
}

ErrorOr<void> WriteFileAtomically(const std::string &Path, std::string_view Bytes) {
  StagedFile Staged = CFGDB_TRY(StagedFile::Stage(Path, Bytes));
  return Staged.Commit();
}

ErrorOr<void> CommitAll(std::vector<StagedFile> &Staged) {
  for (const bool InPlace : {true, false}) {
    for (StagedFile &Each : Staged) {
      if (Each.WritesInPlace() == InPlace) {
        CFGDB_TRY(Each.Commit());
      }
    }
  }
  return {};
}

ErrorOr<void> FinishStandardOutput() {
  const int Earlier = errno;
  errno = 0;
  const bool Flushed = std::fflush(stdout) == 0;
  if (!Flushed || std::ferror(stdout) != 0) {
    // A failure the flush did not meet again happened during an earlier
    // write, whose errno is the best reason left.
    return Error{StandardOutputFailure(errno != 0 ? errno : Earlier)};
  }
  return {};
}

void TreatFileSizeLimitAsWriteError() { std::signal(SIGXFSZ, SIG_IGN); }

void RemoveTemporariesOnSignal() {
  for (const int Signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    // A signal the caller's parent set to be ignored stays ignored.
    if (std::signal(Signal, RemovePendingAndEnd) == SIG_IGN) {
      std::signal(Signal, SIG_IGN);
    }
  }
}

namespace {

// What decides whether two names are one file.
struct FileIdentity {
  bool Exists = false;
  bool Device = false;  // a character device (/dev/null): never a user's file
  dev_t DeviceNumber = 0;
  ino_t Inode = 0;
  std::string Absolute;
};

FileIdentity IdentityOf(const std::string &Path) {
  FileIdentity Identity;
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) == 0) {
    Identity.Exists = true;
    Identity.Device = S_ISCHR(Info.st_mode);
    Identity.DeviceNumber = Info.st_dev;
    Identity.Inode = Info.st_ino;
  }
  std::error_code Failed;
  const std::filesystem::path Absolute = std::filesystem::absolute(Identity.Exists ? Path : FileToMake(Path), Failed);
  const std::filesystem::path Canonical = std::filesystem::weakly_canonical(Absolute, Failed);
  Identity.Absolute = (Failed ? Absolute.lexically_normal() : Canonical).string();
  return Identity;
}

// Standard input or output ("-") where it is a user's file (redirected
// from or to one); a pipe, a terminal or a device is nobody's file.
std::optional<FileIdentity> IdentityOfStream(int Stream) {
  struct stat Info {};
  if (::fstat(Stream, &Info) != 0 || !S_ISREG(Info.st_mode)) {
    return std::nullopt;
  }
  FileIdentity Identity;
  Identity.Exists = true;
  Identity.DeviceNumber = Info.st_dev;
  Identity.Inode = Info.st_ino;
  return Identity;
}

bool SameFile(const FileIdentity &A, const FileIdentity &B) {
  if (A.Device || B.Device) {
    return false;
  }
  if (A.Exists != B.Exists) {
    return false;
  }
  return A.Exists ? A.DeviceNumber == B.DeviceNumber && A.Inode == B.Inode : A.Absolute == B.Absolute;
}

std::string Named(const NamedFile &File, const char *Stream) {
  return File.Path == "-" ? File.Role + " (" + Stream + ")" : File.Role + " '" + File.Path + "'";
}

// The first two of Files that are "-", by role.
std::optional<Error> TwoOnStandardStream(const std::vector<NamedFile> &Files, const char *Stream, const char *Which) {
  const NamedFile *First = nullptr;
  for (const NamedFile &File : Files) {
    if (File.Path != "-") {
      continue;
    }
    if (First != nullptr) {
      return Error{First->Role + " and " + File.Role + " both " + Stream + "; at most one " + Which + " can be '-'"};
    }
    First = &File;
  }
  return std::nullopt;
}

}  // namespace

ErrorOr<void> CheckDistinctFiles(const std::vector<NamedFile> &Inputs, const std::vector<NamedFile> &Outputs) {
  if (std::optional<Error> Clash = TwoOnStandardStream(Inputs, "read standard input", "input")) {
    return *Clash;
  }
  if (std::optional<Error> Clash = TwoOnStandardStream(Outputs, "write standard output", "output")) {
    return *Clash;
  }
  struct Known {
    const NamedFile *File;
    FileIdentity Identity;
    const char *Stream;  // what "-" stands for on its side
  };
  std::vector<Known> Seen;
  for (const NamedFile &Input : Inputs) {
    if (Input.Path == "-") {
      if (std::optional<FileIdentity> Identity = IdentityOfStream(STDIN_FILENO)) {
        Seen.push_back({&Input, *Identity, "standard input"});
      }
    } else if (!Input.Path.empty()) {
      Seen.push_back({&Input, IdentityOf(Input.Path), "standard input"});
    }
  }
  const std::size_t InputCount = Seen.size();
  for (const NamedFile &Output : Outputs) {
    std::optional<FileIdentity> Identity;
    if (Output.Path == "-") {
      Identity = IdentityOfStream(STDOUT_FILENO);
    } else if (!Output.Path.empty()) {
      Identity = IdentityOf(Output.Path);
    }
    if (!Identity) {
      continue;
    }
    for (std::size_t Index = 0; Index < Seen.size(); ++Index) {
      if (SameFile(*Identity, Seen[Index].Identity)) {
        const char *Why =
            Index < InputCount ? ": an output never replaces an input" : ": each output needs a file of its own";
        return Error{Named(Output, "standard output") + " is the same file as " +
                     Named(*Seen[Index].File, Seen[Index].Stream) + Why};
      }
    }
    Seen.push_back({&Output, *Identity, "standard output"});
  }
  return {};
}

}  // namespace cfgdb::host
