// One way out for every host tool. A file is written whole or not at all:
// the bytes go to a temporary file in the destination's folder, which is
// flushed to disk and closed with every error checked and only then renamed
// over the destination, so a full disk, a file size limit or an unwritable
// folder leaves the old file byte for byte as it was. Standard output ("-")
// is written and flushed with the same checks, and checked once more before
// the program ends (FinishStandardOutput).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cfgdb_host/error.h"

namespace cfgdb::host {

// Bytes as the whole content of Path; "-" is standard output. A destination
// that exists and is not a regular file (a device, a pipe) is written in
// place, since it cannot be replaced. A failure removes the temporary file
// and names the destination and the system's reason:
// "cannot write 'PATH': REASON" ("cannot write standard output: REASON").
ErrorOr<void> WriteFileAtomically(const std::string &Path, std::string_view Bytes);

// The same write in two steps, for a command with several outputs: every
// output is staged (its temporary file written, synced and closed) before
// any is committed (renamed over its destination), so a failure while
// staging leaves every old file as it was. A staged file that is never
// committed is removed. Standard output and devices are written at Commit.
class StagedFile {
 public:
  static ErrorOr<StagedFile> Stage(const std::string &Path, std::string_view Bytes);
  ErrorOr<void> Commit();
  // Whether Commit writes in place (standard output, a device) rather
  // than renaming a staged file: a write that cannot be taken back.
  bool WritesInPlace() const { return Temporary_.empty(); }

  StagedFile(StagedFile &&Other) noexcept;
  StagedFile &operator=(StagedFile &&) = delete;
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;
  ~StagedFile();

 private:
  StagedFile() = default;

  std::string Path_;                // as the user gave it, for messages
  std::string Target_;              // the file the rename replaces
  std::string Temporary_;           // "" when written in place at Commit
  std::string InPlace_;             // the bytes for standard output or a device
  int Descriptor_ = -1;             // the open descriptor Path_ names ("-", /dev/stdout, /dev/fd/N), or -1
  std::size_t Pending_ = SIZE_MAX;  // its slot among the files a signal removes
};

// Commits every staged output: those written in place first, so that one
// of them failing (a full device) leaves every renamed output as it was,
// then the renames. Stops at the first failure.
ErrorOr<void> CommitAll(std::vector<StagedFile> &Staged);

// Flushes standard output and answers whether every write to it succeeded.
// The program's main calls it once, after the command ran.
ErrorOr<void> FinishStandardOutput();

// A write beyond the process's file size limit (`ulimit -f`) fails with
// EFBIG instead of ending the process with SIGXFSZ, so it is reported as
// any other failed write. Called once at the start of main.
void TreatFileSizeLimitAsWriteError();

// A signal that ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE) first removes every temporary file staged and not yet
// committed, then ends it as the signal would. Called once at the start
// of main.
void RemoveTemporariesOnSignal();

// A file a command reads or writes, with the name the command gives it in
// messages: "IMAGE", "-o", "--header", "--source". "" as Path is an option
// not given; "-" is standard input or output.
struct NamedFile {
  std::string Role;
  std::string Path;
};

// Refuses, before anything is read or written, a command whose files
// collide: two inputs or two outputs on standard input or output, an output
// that is one of the inputs, or two outputs that are one file. Files that
// exist are compared by device and inode (so a link or another spelling is
// caught); a file that does not exist yet by its absolute path.
ErrorOr<void> CheckDistinctFiles(const std::vector<NamedFile> &Inputs, const std::vector<NamedFile> &Outputs);

}  // namespace cfgdb::host
