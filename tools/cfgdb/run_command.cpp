// `cfgdb run`: the options are checked and the image and script read before
// the foundation is built, and the script is parsed as a whole before the
// module starts, so bad input never leaves a half-played transcript.
#include "run_command.h"
#include "ia32_run.h"
#include "sim_script_host.h"

#include <CLI/CLI.hpp>
#include <cfgdb/config_database.h>
#include <cfgdb_script/script.h>
#include <cfgdb_script/text.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "module/entry/entry.h"
#include "sim/foundation.h"
#include "sim/start_module.h"

namespace cfgdb::cli {
namespace {

using script::Span;

// Limits beyond the options' 32-bit width: the foundation reserves the HOB
// list and the pool up front, and a request far beyond any pre-memory phase
// would only exhaust the host.
constexpr std::uint64_t kMaxHobsBefore = 65536;
constexpr std::uint64_t kMaxPool = 0x04000000;
// The module takes images of at most 64 KiB and a script is a list of calls;
// files far larger are refused before they are read into memory whole.
constexpr std::size_t kMaxFileBytes = 16u << 20;

Span SpanOf(std::string_view Text) { return {Text.data(), Text.size()}; }

// Reports one bad option value and answers false.
bool OptionFault(std::string_view Option, std::string_view Value, std::string_view Fault) {
  std::fprintf(stderr, "cfgdb run: %.*s '%.*s': %.*s\n", static_cast<int>(Option.size()), Option.data(),
               static_cast<int>(Value.size()), Value.data(), static_cast<int>(Fault.size()), Fault.data());
  return false;
}

bool ParseCount(std::string_view Option, const std::string &Text, std::uint64_t Max, std::uint32_t *Value) {
  UINT64 Parsed = 0;
  switch (script::ParseNumber(SpanOf(Text), 32, &Parsed)) {
    case script::NumberFault::NotANumber:
      return OptionFault(Option, Text, "not a number (decimal or 0x hex)");
    case script::NumberFault::OutOfRange:
      return OptionFault(Option, Text, "out of range (32 bits)");
    case script::NumberFault::None:
      break;
  }
  if (Parsed > Max) {
    return OptionFault(Option, Text, "out of range (at most " + std::to_string(Max) + ")");
  }
  *Value = static_cast<std::uint32_t>(Parsed);
  return true;
}

// HEX as a script writes it; an empty text is no bytes too, as in GUID:NAME=.
bool ParseBytes(std::string_view Option, const std::string &Whole, std::string_view Text,
                std::vector<std::uint8_t> *Bytes) {
  if (Text.empty()) {
    Bytes->clear();
    return true;
  }
  UINTN Length = 0;
  switch (script::ParseHex(SpanOf(Text), nullptr, &Length)) {
    case script::HexFault::OddLength:
      return OptionFault(Option, Whole, "the data has an odd number of hex digits");
    case script::HexFault::NotHex:
      return OptionFault(Option, Whole, "the data is not hex digits");
    case script::HexFault::None:
      break;
  }
  Bytes->resize(Length);
  script::ParseHex(SpanOf(Text), Bytes->data(), &Length);
  return true;
}

struct VariableOption {
  EFI_GUID Guid;
  std::string Name;
  std::vector<std::uint8_t> Data;
};

bool ParseVariable(const std::string &Text, VariableOption *Variable) {
  const std::size_t Colon = Text.find(':');
  const std::size_t Equals = Colon == std::string::npos ? std::string::npos : Text.find('=', Colon + 1);
  if (Colon == std::string::npos || Equals == std::string::npos) {
    return OptionFault("--var", Text, "expected GUID:NAME=HEX");
  }
  const std::string_view All(Text);
  if (!script::ParseGuid(SpanOf(All.substr(0, Colon)), &Variable->Guid)) {
    return OptionFault("--var", Text, "bad GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  }
  Variable->Name = Text.substr(Colon + 1, Equals - Colon - 1);
  if (Variable->Name.empty()) {
    return OptionFault("--var", Text, "the variable name is empty");
  }
  for (const char Character : Variable->Name) {
    if (static_cast<unsigned char>(Character) < 0x20 || static_cast<unsigned char>(Character) > 0x7E) {
      return OptionFault("--var", Text, "the variable name is not printable ASCII");
    }
  }
  return ParseBytes("--var", Text, All.substr(Equals + 1), &Variable->Data);
}

struct FixedOption {
  std::string Text;
  std::uint32_t Address;
  std::vector<std::uint8_t> Bytes;
};

bool ParseFixed(const std::string &Text, FixedOption *Fixed) {
  const std::size_t Equals = Text.find('=');
  if (Equals == std::string::npos) {
    return OptionFault("--fixed", Text, "expected ADDR=HEX");
  }
  Fixed->Text = Text;
  const std::string_view All(Text);
  UINT64 Address = 0;
  switch (script::ParseNumber(SpanOf(All.substr(0, Equals)), 32, &Address)) {
    case script::NumberFault::NotANumber:
      return OptionFault("--fixed", Text, "the address is not a number (decimal or 0x hex)");
    case script::NumberFault::OutOfRange:
      return OptionFault("--fixed", Text, "the address is out of range (32 bits)");
    case script::NumberFault::None:
      break;
  }
  Fixed->Address = static_cast<std::uint32_t>(Address);
  if (!ParseBytes("--fixed", Text, All.substr(Equals + 1), &Fixed->Bytes)) {
    return false;
  }
  if (Address + Fixed->Bytes.size() > 0x100000000ull) {
    return OptionFault("--fixed", Text, "the bytes run past the end of the 32-bit address space");
  }
  return true;
}

// The whole of a file, or of standard input for "-".
std::optional<std::string> ReadAll(const std::string &Path, std::string *Why) {
  std::FILE *File = Path == "-" ? stdin : std::fopen(Path.c_str(), "rb");
  if (File == nullptr) {
    *Why = std::strerror(errno);
    return std::nullopt;
  }
  std::string Bytes;
  char Chunk[65536];
  bool TooLarge = false;
  for (;;) {
    const std::size_t Got = std::fread(Chunk, 1, sizeof(Chunk), File);
    Bytes.append(Chunk, Got);
    if (Bytes.size() > kMaxFileBytes) {
      TooLarge = true;
      break;
    }
    if (Got < sizeof(Chunk)) {
      break;
    }
  }
  bool Failed = std::ferror(File) != 0;
  if (Failed) {
    *Why = std::strerror(errno);
  } else if (TooLarge) {
    *Why = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
    Failed = true;
  }
  if (File != stdin) {
    std::fclose(File);
  }
  if (Failed) {
    return std::nullopt;
  }
  return Bytes;
}

void WriteTo(VOID *Context, const CHAR8 *Text, UINTN Length) {
  std::fwrite(Text, 1, Length, static_cast<std::FILE *>(Context));
}


}  // namespace

namespace {

// A fixed-address token names an absolute address that only --fixed fills;
// a read of one that holds nothing faults inside the module. That is a gap
// in the run's setup, not a result, so it is reported as bad input: a
// message naming the address and exit status 2, written with nothing but
// async-signal-safe calls. The transcript lines before it are already out.
void ReportFaultAndExit(int, siginfo_t *Info, void *) {
  static const char Lead[] = "cfgdb run: the module touched unmapped memory at 0x";
  static const char Tail[] = "; place bytes there with --fixed ADDR=HEX\n";
  char Address[8];
  const UINTN At = reinterpret_cast<UINTN>(Info->si_addr);
  for (int Digit = 0; Digit < 8; ++Digit) {
    Address[Digit] = "0123456789abcdef"[(At >> (28 - 4 * Digit)) & 0xF];
  }
  ssize_t Ignored = write(STDERR_FILENO, Lead, sizeof(Lead) - 1);
  Ignored = write(STDERR_FILENO, Address, sizeof(Address));
  Ignored = write(STDERR_FILENO, Tail, sizeof(Tail) - 1);
  (void)Ignored;
  _exit(2);
}

void ReportFaultsDuringPlay() {
  struct sigaction Action = {};
  Action.sa_sigaction = ReportFaultAndExit;
  Action.sa_flags = SA_SIGINFO;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGSEGV, &Action, nullptr);
  sigaction(SIGBUS, &Action, nullptr);
}

}  // namespace

int Run(const RunOptions &Options) {
  // Options first, so that none of them is half applied.
  sim::FoundationOptions Setup;
  if (!ParseCount("--hobs-before", Options.HobsBefore, kMaxHobsBefore, &Setup.HobsBefore) ||
      !ParseCount("--pool", Options.Pool, kMaxPool, &Setup.PoolCapacity)) {
    return 2;
  }
  Setup.VariableService = !Options.NoVariableService;
  std::vector<VariableOption> Variables(Options.Variables.size());
  for (std::size_t Index = 0; Index < Options.Variables.size(); ++Index) {
    if (!ParseVariable(Options.Variables[Index], &Variables[Index])) {
      return 2;
    }
  }
  std::vector<FixedOption> Fixed(Options.Fixed.size());
  for (std::size_t Index = 0; Index < Options.Fixed.size(); ++Index) {
    if (!ParseFixed(Options.Fixed[Index], &Fixed[Index])) {
      return 2;
    }
  }

  std::string Why;
  const std::optional<std::string> Image = ReadAll(Options.Image, &Why);
  if (!Image) {
    std::fprintf(stderr, "cfgdb run: cannot read IMAGE '%s': %s\n", Options.Image.c_str(), Why.c_str());
    return 2;
  }
  // The module trusts its image and copies ImageLength bytes of it at start;
  // an image that cannot hold its header, or that is shorter than it says,
  // would have it read past the module's file.
  constexpr std::size_t kHeaderBytes = sizeof(CONFIG_DATABASE_HEADER);
  if (Image->size() < kHeaderBytes) {
    std::fprintf(stderr, "cfgdb run: IMAGE '%s': %zu bytes cannot hold the %zu-byte database header\n",
                 Options.Image.c_str(), Image->size(), kHeaderBytes);
    return 2;
  }
  const auto *Header = reinterpret_cast<const std::uint8_t *>(Image->data());
  const std::uint32_t ImageLength = static_cast<std::uint32_t>(Header[20]) | static_cast<std::uint32_t>(Header[21]) << 8 |
                                    static_cast<std::uint32_t>(Header[22]) << 16 |
                                    static_cast<std::uint32_t>(Header[23]) << 24;
  if (ImageLength > Image->size()) {
    std::fprintf(stderr, "cfgdb run: IMAGE '%s': ImageLength %u is beyond the image's %zu bytes\n",
                 Options.Image.c_str(), ImageLength, Image->size());
    return 2;
  }
  const std::optional<std::string> Text = ReadAll(Options.Script, &Why);
  if (!Text) {
    std::fprintf(stderr, "cfgdb run: cannot read SCRIPT '%s': %s\n", Options.Script.c_str(), Why.c_str());
    return 2;
  }

  // The whole script is parsed before anything runs.
  const std::string ScriptName = Options.Script == "-" ? "stdin" : Options.Script;
  const CFGDB_SCRIPT_SINK Errors = {WriteTo, stderr};
  const std::size_t ArenaBytes = CfgdbScriptArenaBytes(Text->size());
  const std::unique_ptr<std::uint64_t[]> Arena(new std::uint64_t[ArenaBytes / 8 + 1]);
  const CFGDB_SCRIPT *Script =
      CfgdbScriptParse(Text->data(), Text->size(), ScriptName.c_str(), Arena.get(), ArenaBytes, &Errors);
  if (Script == nullptr) {
    return 2;
  }

  sim::Foundation Foundation(Setup);
  for (const FixedOption &Region : Fixed) {
    if (Region.Bytes.empty()) {
      continue;
    }
    if (const sim::MaybeError Failure = Foundation.Fixed().Place(Region.Address, Region.Bytes)) {
      OptionFault("--fixed", Region.Text, Failure->Message);
      return 2;
    }
  }
  for (const VariableOption &Variable : Variables) {
    Foundation.Variables().Set(Variable.Guid, std::string_view(Variable.Name), Variable.Data);
  }

  if (Options.Ia32) {
    return RunIa32(Options, {reinterpret_cast<const std::uint8_t *>(Image->data()), Image->size()}, *Text, ScriptName);
  }

  const std::span<const std::uint8_t> ImageBytes(reinterpret_cast<const std::uint8_t *>(Image->data()), Image->size());
  const EFI_PEI_FILE_HANDLE File = Foundation.AddModuleFile(ImageBytes);
  const EFI_STATUS EntryStatus = sim::StartModule(Foundation, ConfigServiceEntry, File);

  CFGDB_SCRIPT_HOST Host = SimScriptHost(Foundation);
  if (!CfgdbScriptCheck(Script, &Host, &Errors)) {
    return 2;
  }

  // Line by line, so that the lines before a fault in the module are seen.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const CFGDB_SCRIPT_SINK Transcript = {WriteTo, stdout};
  ReportFaultsDuringPlay();
  CfgdbScriptPlay(Script, &Host, EntryStatus, &Transcript);
  std::fflush(stdout);
  return 0;
}

void AddRunCommand(CLI::App &app) {
  auto Options = std::make_shared<RunOptions>();
  CLI::App *Command = app.add_subcommand("run", "Start the module on an image and play a call script against it");
  Command->add_option("IMAGE", Options->Image,
                      "The database image: the bytes of the module's raw section, as `cfgdb compile` writes them.")
      ->required()
      ->type_name("FILE");
  Command->add_option("SCRIPT", Options->Script,
                      "The call script, one member call or command a line; - or absent: standard input.")
      ->type_name("FILE");
  Command->add_option("--hobs-before", Options->HobsBefore,
                      "Put N unrelated GUID-extension HOBs (8 data bytes each) in the HOB list after the "
                      "handoff HOB and before the module's own, so that lookups must walk past them. Default 0.")
      ->type_name("N");
  Command->add_option("--var", Options->Variables,
                      "A UEFI variable in the store before start: vendor GUID, ASCII name (stored as "
                      "NUL-terminated UTF-16) and data bytes in hex; GUID:NAME= exists with no data. Repeatable.")
      ->type_name("GUID:NAME=HEX")
      ->allow_extra_args(false);
  Command->add_flag("--no-variable-service", Options->NoVariableService,
                    "Never install the read-only variable interface, so every variable-backed read falls back "
                    "to its default.");
  Command->add_option("--pool", Options->Pool,
                      "Capacity of the pre-memory pool in bytes. Each allocation takes its size rounded up to a "
                      "multiple of 8; one that does not fit fails. Default 65536.")
      ->type_name("BYTES");
  Command->add_option("--fixed", Options->Fixed,
                      "Place the bytes HEX at absolute 32-bit address ADDR in read-only memory, for fixed-address "
                      "tokens; 0x00800000 to 0x00FFFFFF always work. Repeatable.")
      ->type_name("ADDR=HEX")
      ->allow_extra_args(false);
  AddIa32Options(Command, Options.get());
  Command->footer(
      "Starts the module on IMAGE inside a simulated PEI foundation, plays SCRIPT (standard input when absent\n"
      "or -) against its two interfaces as a consumer module would, and prints the transcript: `entry STATUS`,\n"
      "then one line per script line (docs/run-transcript.md).\n\n"
      "Numbers are decimal or 0x hex. Script lines: SetSku ID; GetLocal8/16/32/64/Bool/Ptr/Size TOKEN;\n"
      "Get8/16/32/64/Bool/Ptr/Size GUID|null TOKEN; SetLocal8/16/32/64/Bool TOKEN VALUE; SetLocalPtr TOKEN HEX;\n"
      "Set8/16/32/64/Bool GUID|null TOKEN VALUE; SetPtr GUID|null TOKEN HEX; CallbackOnSet and CancelCallback\n"
      "GUID|null TOKEN; GetNextToken GUID|null TOKEN; GetNextTokenSpace GUID|null. An x. prefix sends a\n"
      "standard member through the extended table. Commands: callback TOKEN SLOT N (recorder N, 0 empties the\n"
      "slot), var-set GUID NAME HEX, var-del GUID NAME, dump, pool. # starts a comment.\n"
      "Exit status: 0 after a played script, whatever the members answered; 2 for a bad option, script line,\n"
      "unreadable file or unmappable address, with a message on standard error and nothing played.");
  Command->callback([Options]() {
    const int Status = Run(*Options);
    if (Status != 0) {
      throw CLI::RuntimeError(Status);
    }
  });
}

}  // namespace cfgdb::cli
