// `cfgdb run --ia32`: the same run as on the host, but with the module's
// real firmware: IMAGE is packed into a firmware volume with the module's
// PE32 image, and the boot stub plays the PEI core and the script inside
// qemu-system-i386. The transcript is the host run's, byte for byte.
#pragma once

#include <cfgdb_host/error.h>
#include <cfgdb_script/script.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "run_command.h"

namespace CLI {
class App;
}

namespace cfgdb::cli {

// Adds --ia32, --base, --module, --boot-stub and --add to `cfgdb run`.
void AddIa32Options(CLI::App *Command, RunOptions *Options);

// The host play's transcript while the firmware run waits for it: in an
// unnamed temporary file (TMPDIR, else /tmp), so memory stays bounded
// whatever the script's length and nothing is left behind however the run
// ends. The firmware's transcript is compared with it as it arrives.
class HeldTranscript {
 public:
  HeldTranscript() = default;
  HeldTranscript(HeldTranscript &&Other) noexcept;
  HeldTranscript &operator=(HeldTranscript &&Other) noexcept;
  HeldTranscript(const HeldTranscript &) = delete;
  HeldTranscript &operator=(const HeldTranscript &) = delete;
  ~HeldTranscript();

  // Opens the file; an error names the folder and why.
  ErrorOr<void> Open();
  // Appends to the file; the first failed write is kept for WriteError.
  CFGDB_SCRIPT_SINK Sink();
  int Descriptor() const { return Fd_; }
  std::uint64_t Size() const { return Size_; }
  // errno of the first write that failed, or 0.
  int WriteError() const { return WriteError_; }
  // Copies the whole text to the file descriptor To.
  bool CopyTo(int To) const;
  // Up to Length bytes from Offset; answers how many were read.
  std::size_t ReadAt(std::uint64_t Offset, std::uint8_t *Out, std::size_t Length) const;

 private:
  static void Append(VOID *Context, const CHAR8 *Text, UINTN Length);
  int Fd_ = -1;
  std::uint64_t Size_ = 0;
  int WriteError_ = 0;
};

// What a firmware run hands the emulator: the boot stub, the volume with
// the module and IMAGE, and the run file with the options and the script;
// and what it compares the firmware's transcript with.
struct Ia32Inputs {
  std::string Stub;
  std::vector<std::uint8_t> Volume;
  std::vector<std::uint8_t> RunFile;
  double TimeoutSeconds = 0;
  HeldTranscript Held;
  std::string DumpMemory = {};  // --dump-memory: where the stub's memory goes after the script
};

// Runs after `cfgdb run` has checked every option, read IMAGE and parsed the
// script, and before the host play, so that a setting only the firmware run
// refuses (a base off a block or on the stub's own ranges, --fixed bytes on
// the stub's or the volume's pages, a CFGDB_IA32_TIMEOUT that is not a
// positive number) is refused for what it is before anything plays. Answers
// the inputs, or the exit status (2, bad input; 1 when the held transcript
// cannot be made) after a message on standard error.
std::variant<Ia32Inputs, int> PrepareIa32Run(const RunOptions &Options, std::span<const std::uint8_t> Image,
                                             std::string_view Script, const std::string &ScriptName);

// Plays the prepared run under qemu-system-i386, streaming its transcript to
// standard output and its error port to standard error as they arrive, and
// compares the transcript with Inputs.Held, the host play's. Answers the
// exit status: 0 played with the host's transcript, 2 bad input (as on the
// host), 1 when the firmware run failed: an exception, a bad volume, QEMU
// missing, timed out or ending any way but through the stub's exit port, or a
// transcript that differs from the host's or is cut short. SIGINT, SIGTERM
// and SIGHUP during the run end the emulator first, then cfgdb with that
// signal; the emulator also gets SIGKILL when cfgdb dies any other way.
int RunIa32(const Ia32Inputs &Inputs);

}  // namespace cfgdb::cli
