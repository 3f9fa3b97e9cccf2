// The run file the boot stub reads: every option already checked by `cfgdb
// run`, written as the stub's record (boot/run_config.h), with a fixed region
// on the stub's or the volume's pages refused; and the check that keeps a
// volume off the stub's own ranges.
#include "ia32_run_config.h"

#include <cfgdb_format/le_bytes.h>
#include <cfgdb_host/hex.h>
#include <cfgdb_script/script.h>

#include <cstring>

#include "boot/layout.h"
#include "boot/run_config.h"
#include "option_words.h"

namespace cfgdb::cli::ia32 {
namespace {

std::vector<std::uint8_t> HexBytes(std::string_view Text) {
  UINTN Length = 0;
  script::ParseHex(SpanOf(Text), nullptr, &Length);
  std::vector<std::uint8_t> Bytes(Length);
  script::ParseHex(SpanOf(Text), Bytes.data(), &Length);
  return Bytes;
}

void Append32(std::vector<std::uint8_t> *Out, std::uint32_t Value) {
  Out->resize(Out->size() + 4);
  WriteU32(Out->data() + Out->size() - 4, Value);
}

void AppendPadded(std::vector<std::uint8_t> *Out, const void *Bytes, std::size_t Length) {
  const auto *At = static_cast<const std::uint8_t *>(Bytes);
  Out->insert(Out->end(), At, At + Length);
  Out->resize(boot::RunAlign4(static_cast<std::uint32_t>(Out->size())), 0);
}

std::uint32_t Number(const std::string &Text) {
  UINT64 Value = 0;
  ParseOptionNumber(Text, &Value);  // checked by `cfgdb run` already
  return static_cast<std::uint32_t>(Value);
}

// A --fixed ADDRESS=HEX region: its address, length and bytes; refused on
// the stub's own pages or the volume's.
ErrorOr<void> AppendFixed(std::vector<std::uint8_t> *Out, const std::string &Fixed, std::uint32_t Base,
                          std::uint32_t VolumeLength) {
  const std::size_t Equals = Fixed.find('=');
  const std::uint32_t Address = Number(Fixed.substr(0, Equals));
  const std::vector<std::uint8_t> Bytes = HexBytes(std::string_view(Fixed).substr(Equals + 1));
  for (std::uint64_t Page = Address & ~(boot::kPageSize - 1); Page < std::uint64_t{Address} + Bytes.size();
       Page += boot::kPageSize) {
    const auto Page32 = static_cast<std::uint32_t>(Page);
    if (boot::IsStubPage(Page32) || (Page32 >= Base && Page32 - Base < VolumeLength)) {
      return Error{"--fixed '" + Fixed + "': cannot map " + host::Hex32(Address) + ": page " + host::Hex32(Page32) +
                   " is used by the IA-32 boot stub or the volume"};
    }
  }
  Append32(Out, Address);
  Append32(Out, static_cast<std::uint32_t>(Bytes.size()));
  AppendPadded(Out, Bytes.data(), Bytes.size());
  return {};
}

// A --variable GUID:NAME=HEX: its GUID, the lengths, the name and the data.
void AppendVariable(std::vector<std::uint8_t> *Out, const std::string &Variable) {
  const std::size_t Colon = Variable.find(':');
  const std::size_t Equals = Variable.find('=', Colon + 1);
  EFI_GUID Guid;
  script::ParseGuid(SpanOf(std::string_view(Variable).substr(0, Colon)), &Guid);
  const std::string Name = Variable.substr(Colon + 1, Equals - Colon - 1);
  const std::vector<std::uint8_t> Data = HexBytes(std::string_view(Variable).substr(Equals + 1));
  std::uint8_t GuidBytes[16];
  std::memcpy(GuidBytes, &Guid, 16);
  Out->insert(Out->end(), GuidBytes, GuidBytes + 16);
  Append32(Out, static_cast<std::uint32_t>(Name.size()));
  Append32(Out, static_cast<std::uint32_t>(Data.size()));
  Out->insert(Out->end(), Name.begin(), Name.end());
  AppendPadded(Out, Data.data(), Data.size());
}

}  // namespace

// The run file (boot/run_config.h) from options already checked by `cfgdb
// run`; a fixed region on the stub's own pages or the volume's is refused
// here, as the host run refuses one it cannot map.
ErrorOr<std::vector<std::uint8_t>> BuildRunFile(const RunOptions &Options, std::uint32_t Base,
                                                std::uint32_t VolumeLength, std::string_view Script,
                                                const std::string &ScriptName) {
  std::vector<std::uint8_t> Out;
  for (const std::uint32_t Field :
       {boot::kRunMagic, boot::kRunVersion, Base, Number(Options.HobsBefore), Number(Options.Pool),
        static_cast<std::uint32_t>(Options.NoVariableService ? 0 : 1), static_cast<std::uint32_t>(Options.Fixed.size()),
        static_cast<std::uint32_t>(Options.Variables.size()), static_cast<std::uint32_t>(ScriptName.size()),
        static_cast<std::uint32_t>(Script.size()), static_cast<std::uint32_t>(Options.DumpMemory.empty() ? 0 : 1)}) {
    Append32(&Out, Field);
  }
  for (const std::string &Fixed : Options.Fixed) {
    CFGDB_TRY(AppendFixed(&Out, Fixed, Base, VolumeLength));
  }
  for (const std::string &Variable : Options.Variables) {
    AppendVariable(&Out, Variable);
  }
  AppendPadded(&Out, ScriptName.data(), ScriptName.size());
  AppendPadded(&Out, Script.data(), Script.size());
  return Out;
}

// Which of the stub's own ranges a volume of Length bytes at Base would
// overlap; empty when it fits. (Packing already refuses one that runs past
// 4 GiB.)
std::string VolumeCollision(std::uint32_t Base, std::uint32_t Length) {
  const std::uint64_t End = std::uint64_t{Base} + Length;
  for (const boot::StubRange &Range : boot::kStubRanges) {
    if (Base < Range.End && End > Range.Start) {
      return "the volume (" + host::Hex32(Base) + "-" + host::Hex32(static_cast<std::uint32_t>(End - 1)) +
             ") would overlap " + Range.Name + " (" + host::Hex32(Range.Start) + "-" + host::Hex32(Range.End - 1) + ")";
    }
  }
  return {};
}

}  // namespace cfgdb::cli::ia32
