/*
 * Checks the text of the run options and turns it into numbers, GUIDs and bytes. NameRunOptions
 * has to run before CheckRunOptions, because the parsers behind the latter accept GUIDs and
 * addresses, not names. CheckRunOptions parses the counts, the variables and the fixed bytes in
 * that order, and looks for duplicates once all are parsed. The first fault is printed through
 * OptionFault and ends the check with false; Checked may then be partly filled, so use it after
 * true alone.
 */
#include "run_options.h"

#include <CLI/CLI.hpp>
#include <cfgdb_host/hex.h>
#include <cfgdb_readback/board.h>
#include <cfgdb_readback/name_pass.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "option_words.h"

namespace cfgdb::cli {
namespace {

// Limits beyond the options' 32-bit width: the foundation reserves the HOB
// list and the pool up front, and a request far beyond any pre-memory phase
// would only exhaust the host.
constexpr std::uint64_t kMaxHobsBefore = 65536;
// In decimal 67108864, the limit the out-of-range message prints.
constexpr std::uint64_t kMaxPool = 0x04000000;

// Compares the 64-bit number with Max before narrowing it, so the cast cannot lose bits: for
// --hobs-before 65536 passes and 65537 is refused.
bool ParseCount(std::string_view Option, const std::string &Text, std::uint64_t Max, std::uint32_t *Value) {
  UINT64 Parsed = 0;
  if (const char *Fault = ParseOptionNumber(Text, &Parsed)) {
    return OptionFault(Option, Text, Fault);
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
  // Two passes: the first call has no buffer and yields the fault or the byte count, the second
  // writes into Bytes once it has that size. The text 0A1B gives Length 2. The second result needs
  // no check, as the same text has just passed.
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

// Text with the names a source gave replaced; messages quote Given.
bool ParseVariable(const std::string &Text, const std::string &Given, VariableOption *Variable) {
  // The GUID ends at the first colon and the name at the first equals sign after it, so a name may
  // hold a colon but no equals sign: GUID:A:B=01 gives the name A:B and the byte 01.
  const std::size_t Colon = Text.find(':');
  const std::size_t Equals = Colon == std::string::npos ? std::string::npos : Text.find('=', Colon + 1);
  if (Colon == std::string::npos || Equals == std::string::npos) {
    return OptionFault("--var", Given, "expected GUID:NAME=HEX");
  }
  const std::string_view All(Text);
  if (!script::ParseGuid(SpanOf(All.substr(0, Colon)), &Variable->Guid)) {
    return OptionFault("--var", Given, "bad GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  }
  Variable->Name = Text.substr(Colon + 1, Equals - Colon - 1);
  if (Variable->Name.empty()) {
    return OptionFault("--var", Given, "the variable name is empty");
  }
  // Accepts 0x20 to 0x7E, so a space is allowed. The cast keeps bytes from 0x80 up from turning
  // negative where char is signed.
  for (const char Character : Variable->Name) {
    if (static_cast<unsigned char>(Character) < 0x20 || static_cast<unsigned char>(Character) > 0x7E) {
      return OptionFault("--var", Given, "the variable name is not printable ASCII");
    }
  }
  return ParseBytes("--var", Given, All.substr(Equals + 1), &Variable->Data);
}

bool ParseFixed(const std::string &Text, const std::string &Given, FixedOption *Fixed) {
  const std::size_t Equals = Text.find('=');
  if (Equals == std::string::npos) {
    return OptionFault("--fixed", Given, "expected ADDR=HEX");
  }
  Fixed->Text = Given;
  const std::string_view All(Text);
  UINT64 Address = 0;
  if (const char *Fault = ParseOptionNumber(All.substr(0, Equals), &Address)) {
    return OptionFault("--fixed", Given, std::string("the address is ") + Fault);
  }
  Fixed->Address = static_cast<std::uint32_t>(Address);
  if (!ParseBytes("--fixed", Given, All.substr(Equals + 1), &Fixed->Bytes)) {
    return false;
  }
  // Summed in 64 bits, where the end can be 0x100000000 itself: one byte at 0xFFFFFFFF passes, two
  // are refused. NoneGivenTwice relies on this bound when it narrows an address.
  if (Address + Fixed->Bytes.size() > 0x100000000ull) {
    return OptionFault("--fixed", Given, "the bytes run past the end of the 32-bit address space");
  }
  return true;
}

// Given is empty when no names were replaced, and shorter than Used when --var-token values were
// appended; past its end the used text is quoted instead.
const std::string &GivenAt(const std::vector<std::string> &Given, const std::vector<std::string> &Used,
                           std::size_t Index) {
  return Index < Given.size() ? Given[Index] : Used[Index];
}

// One variable, or one fixed byte, given by two options is refused: the
// later option would replace the earlier in silence.
bool NoneGivenTwice(const RunOptions &Options, const CheckedRunOptions &Checked) {
  for (std::size_t Index = 0; Index < Checked.Variables.size(); ++Index) {
    const VariableOption &Later = Checked.Variables[Index];
    for (std::size_t Earlier = 0; Earlier < Index; ++Earlier) {
      const VariableOption &First = Checked.Variables[Earlier];
      // Names are compared exactly, case included, and the data plays no part, so a repeat with
      // equal bytes is refused too. A --var and a --var-token that lead to the same variable also
      // meet here.
      if (std::memcmp(&First.Guid, &Later.Guid, sizeof(EFI_GUID)) == 0 && First.Name == Later.Name) {
        return OptionFault("--var", GivenAt(Options.VariablesGiven, Options.Variables, Index),
                           "the variable is given twice (first by --var '" +
                               GivenAt(Options.VariablesGiven, Options.Variables, Earlier) + "')");
      }
    }
  }
  for (std::size_t Index = 0; Index < Checked.Fixed.size(); ++Index) {
    const FixedOption &Later = Checked.Fixed[Index];
    for (std::size_t Earlier = 0; Earlier < Index; ++Earlier) {
      const FixedOption &First = Checked.Fixed[Earlier];
      // The overlap of two half-open ranges. Four bytes at 0x1000 and two at 0x1003 give Start
      // 0x1003 and End 0x1004, so byte 0x1003 is reported; with the second at 0x1004 both are
      // 0x1004 and nothing overlaps. An option with no bytes overlaps nothing.
      const std::uint64_t Start = std::max<std::uint64_t>(First.Address, Later.Address);
      const std::uint64_t End = std::min<std::uint64_t>(std::uint64_t{First.Address} + First.Bytes.size(),
                                                        std::uint64_t{Later.Address} + Later.Bytes.size());
      if (Start < End) {
        // Both regions end at 4 GiB at most, so the byte has 32 bits.
        return OptionFault("--fixed", Later.Text,
                           "byte " + host::Hex32(static_cast<std::uint32_t>(Start)) +
                               " is given twice (first by --fixed '" + First.Text + "')");
      }
    }
  }
  return true;
}

}  // namespace

// The views need not end in a null character, so each is printed with its length.
bool OptionFault(std::string_view Option, std::string_view Value, std::string_view Fault) {
  std::fprintf(stderr, "cfgdb run: %.*s '%.*s': %.*s\n", static_cast<int>(Option.size()), Option.data(),
               static_cast<int>(Value.size()), Value.data(), static_cast<int>(Fault.size()), Fault.data());
  return false;
}

bool CheckRunOptions(const RunOptions &Options, CheckedRunOptions *Checked) {
  if (!ParseCount("--hobs-before", Options.HobsBefore, kMaxHobsBefore, &Checked->Setup.HobsBefore) ||
      !ParseCount("--pool", Options.Pool, kMaxPool, &Checked->Setup.PoolCapacity)) {
    return false;
  }
  Checked->Setup.VariableService = !Options.NoVariableService;
  // Sized to match Options.Variables, so that an index in Checked also finds the option's text;
  // NoneGivenTwice depends on it.
  Checked->Variables.resize(Options.Variables.size());
  for (std::size_t Index = 0; Index < Options.Variables.size(); ++Index) {
    const std::string &Given = GivenAt(Options.VariablesGiven, Options.Variables, Index);
    if (!ParseVariable(Options.Variables[Index], Given, &Checked->Variables[Index])) {
      return false;
    }
  }
  Checked->Fixed.resize(Options.Fixed.size());
  for (std::size_t Index = 0; Index < Options.Fixed.size(); ++Index) {
    const std::string &Given = GivenAt(Options.FixedGiven, Options.Fixed, Index);
    if (!ParseFixed(Options.Fixed[Index], Given, &Checked->Fixed[Index])) {
      return false;
    }
  }
  return NoneGivenTwice(Options, *Checked);
}

void AddNameOptions(CLI::App *Command, RunOptions *Options) {
  Command
      ->add_option("--var-token", Options->VarTokens,
                   "With a source as IMAGE: the variable behind variable-backed token NAME, holding VALUE at the "
                   "token's offset (a number, or hex or \"text\" for a buffer); tokens of one variable share it. "
                   "NAME@SKU fills the variable of the element serving SKU, else the current SKU's. Repeatable.")
      ->type_name("NAME[@SKU]=VALUE")
      ->allow_extra_args(false);
}

// Call it once per set of options: a second call would save the already replaced values as the
// user's words.
bool NameRunOptions(RunOptions *Options, const readback::Board *Named) {
  const auto Failed = [](const Error &Failure) {
    std::fprintf(stderr, "cfgdb run: %s\n", Failure.Message.c_str());
    return false;
  };
  if (Named == nullptr) {
    return Options->VarTokens.empty() ||
           Failed(Error{"--var-token needs names: an image source (.toml) as IMAGE, or --source"});
  }
  ErrorOr<std::vector<std::string>> Variables = readback::NameVariables(*Named, Options->Variables);
  ErrorOr<std::vector<std::string>> Fixed = readback::NameFixed(*Named, Options->Fixed);
  ErrorOr<std::vector<std::string>> Tokens = readback::VariablesOfTokens(*Named, Options->VarTokens);
  // All three results are checked before Options changes, so a failure leaves it whole. When
  // several failed, the first in the order --var, --fixed, --var-token is reported.
  for (const auto *Each : {&Variables, &Fixed, &Tokens}) {
    if (Each->IsError()) {
      return Failed(Each->GetError());
    }
  }
  Options->VariablesGiven = Options->Variables;
  Options->FixedGiven = Options->Fixed;
  Options->Variables = Variables.ReleaseValue();
  Options->Variables.insert(Options->Variables.end(), Tokens.Value().begin(), Tokens.Value().end());
  Options->Fixed = Fixed.ReleaseValue();
  Options->VarTokens.clear();
  return true;
}

}  // namespace cfgdb::cli
