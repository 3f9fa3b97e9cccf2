/*
 * Reads a live database out of a memory dump for the command line, and writes memory out as a dump
 * file with its sidecar. On the reading side, the two optional address words become numbers first,
 * then the dump is loaded with them, then the live state is read from that dump; the first failure
 * ends the chain. On the writing side, a raw stream is checked and its head decoded before its
 * memory goes through the same writer that a host run uses.
 */
#include "memory_dump.h"

#include <cfgdb_format/le_bytes.h>
#include <cfgdb_host/hex.h>
#include <cfgdb_host/read_file.h>
#include <cfgdb_host/write_file.h>
#include <cfgdb_readback/board.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "boot/dump_stream.h"
#include "option_words.h"

namespace cfgdb::cli {
namespace {

// Keeps "not given" apart from "wrong": empty text is a success holding no address, so the loader
// can tell it from an explicit 0. Both number faults get one message here, and the cast loses
// nothing because ParseOptionNumber admits at most 32 bits.
ErrorOr<std::optional<std::uint32_t>> AddressOption(const char *Option, const std::string &Text) {
  if (Text.empty()) {
    return std::optional<std::uint32_t>();
  }
  UINT64 Value = 0;
  if (ParseOptionNumber(Text, &Value) != nullptr) {
    return Error{std::string(Option) + " '" + Text + "': not a 32-bit address (decimal or 0x hex)"};
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(Value));
}

}  // namespace

ErrorOr<MemoryInput> ReadMemoryInput(const std::string &Path, const std::string &Base, const std::string &HobList) {
  const std::optional<std::uint32_t> BaseAddress = CFGDB_TRY(AddressOption("--base", Base));
  const std::optional<std::uint32_t> ListAddress = CFGDB_TRY(AddressOption("--hob-list", HobList));
  MemoryInput Input;
  Input.Dump = CFGDB_TRY(readback::LoadMemoryDump(Path, BaseAddress, ListAddress));
  Input.Live = CFGDB_TRY(readback::ReadLiveState(Input.Dump));
  return Input;
}

ErrorOr<void> WriteMemoryDump(const std::string &Path, std::span<const std::uint8_t> Memory, std::uint32_t Base,
                              std::uint32_t HobList, const std::string &TakenBy,
                              const std::map<std::uint32_t, std::string> &Symbols) {
  readback::DumpSidecar Sidecar;
  Sidecar.Base = Base;
  Sidecar.Bytes = Memory.size();
  Sidecar.HobList = HobList;
  Sidecar.TakenBy = TakenBy;
  Sidecar.Symbols = Symbols;
  Sidecar.Digest = readback::DumpDigest(Memory.data(), Memory.size());
  // Each CFGDB_TRY below returns before CommitAll, so a sidecar that cannot be staged leaves the
  // dump at Path unreplaced too.
  std::vector<host::StagedFile> Staged;
  Staged.push_back(CFGDB_TRY(
      host::StagedFile::Stage(Path, std::string_view(reinterpret_cast<const char *>(Memory.data()), Memory.size()))));
  Staged.push_back(CFGDB_TRY(host::StagedFile::Stage(readback::SidecarPath(Path), readback::SidecarText(Sidecar))));
  return host::CommitAll(Staged);
}

ErrorOr<void> SaveDumpStream(const std::string &StreamPath, const std::string &Path) {
  // The limit adds the head to the largest dump, so memory of exactly kMaxDumpBytes is still read.
  const std::vector<std::uint8_t> Stream =
      CFGDB_TRY(host::ReadFileBytes(StreamPath, readback::kMaxDumpBytes + boot::kDumpHeadBytes));
  const std::string Fault = "the boot stub's memory dump (COM3) ";
  // This must precede every ReadU32 below, which index the head without a check of their own, and
  // it keeps the size subtraction from wrapping.
  if (Stream.size() < boot::kDumpHeadBytes) {
    return Error{Fault + "stops short of its " + std::to_string(boot::kDumpHeadBytes) + "-byte head (" +
                 std::to_string(Stream.size()) + " bytes came)"};
  }
  const std::uint8_t *Head = Stream.data();
  if (ReadU32(Head) != boot::kDumpMagic || ReadU32(Head + 4) != boot::kDumpVersion) {
    return Error{Fault + "does not begin with the head this cfgdb reads"};
  }
  const std::uint32_t Length = ReadU32(Head + 12);
  // The match is exact: surplus bytes are refused just as missing ones are.
  if (Stream.size() - boot::kDumpHeadBytes != Length) {
    return Error{Fault + "announces " + std::to_string(Length) + " bytes of memory, but " +
                 std::to_string(Stream.size() - boot::kDumpHeadBytes) + " came"};
  }
  // Summed in 64 bits: memory that would wrap past 4 GiB is no dump of ours.
  const std::uint32_t Base = ReadU32(Head + 8);
  // The end may touch 4 GiB: base 0xFFFFF000 with 0x1000 bytes sums to exactly 2^32 and passes,
  // while 0x1001 bytes are refused.
  if (std::uint64_t{Base} + Length > (std::uint64_t{1} << 32)) {
    return Error{Fault + "announces " + std::to_string(Length) + " bytes of memory from " + host::Hex32(Base) +
                 ", which would run past 4 GiB"};
  }
  // The recorder addresses follow the HOB list's word at offset 16: N = 1 reads offset 20 and N =
  // 8 reads offset 48.
  const std::map<std::uint32_t, std::string> Symbols =
      RecorderSymbols([Head](std::uint32_t N) { return ReadU32(Head + 16 + 4 * N); });
  return WriteMemoryDump(Path, std::span(Stream).subspan(boot::kDumpHeadBytes), Base, ReadU32(Head + 16),
                         "cfgdb run --ia32", Symbols);
}

}  // namespace cfgdb::cli
