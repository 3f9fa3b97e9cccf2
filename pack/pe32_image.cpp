/*
 * Checks that a PE32 image can run from where it lies in flash, moves it to a new base and
 * converts it to the shorter TE form. ReadPe32 is the gate: it demands that file offsets equal
 * RVAs, and the rest of the code relies on this to use an RVA directly as an index into the bytes.
 * Rebasing and TE conversion both pass through it before they write anything. An image that needs
 * both is rebased first, because rebasing reads the PE headers that the TE form drops.
 */
#include "pe32_image.h"

#include <string>

#include "pe_format.h"
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_host/hex.h>

namespace cfgdb::pack {
namespace {

// Subtracting only after Offset is known to be in range keeps the test from wrapping, even for
// huge lengths. A range of length 0 at the very end passes.
bool Within(std::span<const std::uint8_t> Bytes, std::uint64_t Offset, std::uint64_t Length) {
  return Offset <= Bytes.size() && Length <= Bytes.size() - Offset;
}

// Where the headers lie, once their bounds are known to be inside Bytes.
struct Headers {
  std::uint32_t Optional = 0;
  std::uint32_t Sections = 0;
  std::uint32_t SectionCount = 0;
};

// Each bound is checked before the bytes behind it are read, so the order of the tests matters. On
// success the fixed optional-header fields and the whole section table can be read without further
// checks.
ErrorOr<Headers> FindHeaders(std::span<const std::uint8_t> Bytes) {
  Headers Found;
  if (!Within(Bytes, 0, pe::kDosPeOffset + 4) || ReadU16(Bytes.data()) != pe::kDosMagic) {
    return Error{"not a PE32 image: no MZ header"};
  }
  const std::uint32_t Pe = ReadU32(Bytes.data() + pe::kDosPeOffset);
  if (!Within(Bytes, Pe, pe::kPeSignatureSize + pe::kCoffSize) || ReadU32(Bytes.data() + Pe) != pe::kPeSignature) {
    return Error{"not a PE32 image: no PE signature at " + host::Hex32(Pe)};
  }
  const std::uint8_t *Coff = Bytes.data() + Pe + 4;
  if (ReadU16(Coff + pe::kCoffMachine) != pe::kMachineI386) {
    return Error{"machine " + host::Hex32(ReadU16(Coff + pe::kCoffMachine)) + " is not IA-32 (0x014c)"};
  }
  Found.Optional = Pe + pe::kPeSignatureSize + pe::kCoffSize;
  const std::uint32_t OptionalSize = ReadU16(Coff + pe::kCoffOptionalSize);
  Found.SectionCount = ReadU16(Coff + pe::kCoffSectionCount);
  Found.Sections = Found.Optional + OptionalSize;
  // Requiring everything up to the directories lets callers read any fixed field. The directories
  // themselves may be fewer, so Directory checks those for each index.
  if (OptionalSize < pe::kOptDirectories || !Within(Bytes, Found.Optional, OptionalSize)) {
    return Error{"the optional header is too short or runs past the file"};
  }
  if (ReadU16(Bytes.data() + Found.Optional + pe::kOptMagic) != pe::kPe32Magic) {
    return Error{"optional-header magic " + host::Hex32(ReadU16(Bytes.data() + Found.Optional)) +
                 " is not PE32 (0x010b)"};
  }
  if (!Within(Bytes, Found.Sections, std::uint64_t{Found.SectionCount} * pe::kSectionSize)) {
    return Error{"the section table runs past the file"};
  }
  return Found;
}

// Directory Index as {RVA, size}; {0, 0} when the header has no such entry.
std::pair<std::uint32_t, std::uint32_t> Directory(std::span<const std::uint8_t> Bytes, const Headers &At,
                                                  std::uint32_t Index) {
  const std::uint8_t *Optional = Bytes.data() + At.Optional;
  // An entry must be both declared by the header's count and present in the file. Index 5, for
  // example, needs 48 bytes of directories and is read at byte 40.
  if (Index >= ReadU32(Optional + pe::kOptDirectoryCount) ||
      !Within(Bytes, At.Optional + pe::kOptDirectories, 8ull * (Index + 1))) {
    return {0, 0};
  }
  const std::uint8_t *Entry = Optional + pe::kOptDirectories + 8 * Index;
  return {ReadU32(Entry), ReadU32(Entry + 4)};
}

// Calls Apply(offset of the 32-bit word) for each HIGHLOW relocation.
template <typename Visit>
ErrorOr<void> WalkRelocations(std::span<const std::uint8_t> Bytes, const Headers &At, std::uint32_t SizeOfImage,
                              Visit Apply) {
  const auto [Start, Size] = Directory(Bytes, At, pe::kDirectoryBaseRelocation);
  if (!Within(Bytes, Start, Size)) {
    return Error{"the base relocation table runs past the file"};
  }
  std::uint32_t Offset = Start;
  // Start + Size cannot wrap here for a file below 4 GiB, since the bounds test above has placed
  // the table's end inside the bytes.
  while (Offset < Start + Size) {
    if (Start + Size - Offset < pe::kRelocBlockHead) {
      return Error{"a base relocation block at " + host::Hex32(Offset) + " is cut short"};
    }
    const std::uint32_t Page = ReadU32(Bytes.data() + Offset);
    const std::uint32_t BlockSize = ReadU32(Bytes.data() + Offset + 4);
    // A size below the block head would include 0, which would never advance the loop. An odd size
    // would let the last 2-byte entry read beyond its block.
    if (BlockSize < pe::kRelocBlockHead || BlockSize % 2 != 0 || BlockSize > Start + Size - Offset) {
      return Error{"the base relocation block at " + host::Hex32(Offset) + " has size " + host::Hex32(BlockSize)};
    }
    for (std::uint32_t Entry = Offset + pe::kRelocBlockHead; Entry < Offset + BlockSize; Entry += 2) {
      const std::uint16_t Word = ReadU16(Bytes.data() + Entry);
      const std::uint16_t Type = Word >> 12;
      if (Type == pe::kRelocAbsolute) {
        continue;  // padding that keeps blocks 4-byte long
      }
      if (Type != pe::kRelocHighLow) {
        return Error{"base relocation type " + std::to_string(Type) + " at " + host::Hex32(Entry) +
                     " is not HIGHLOW (3)"};
      }
      // The upper 4 bits of an entry are its type and the lower 12 its offset in the page: word
      // 0x3004 on page 0x1000 is type 3 and patches 0x1004. The sum is 64-bit so that a page near
      // 4 GiB cannot wrap past the test below.
      const std::uint64_t Target = std::uint64_t{Page} + (Word & 0x0FFFu);
      if (Target + 4 > SizeOfImage) {
        return Error{"a base relocation at " + host::Hex32(Entry) + " patches " +
                     host::Hex32(static_cast<std::uint32_t>(Target)) + ", outside the image"};
      }
      Apply(static_cast<std::uint32_t>(Target));
    }
    Offset += BlockSize;
  }
  return {};
}

}  // namespace

ErrorOr<Pe32Facts> ReadPe32(std::span<const std::uint8_t> Bytes) {
  const Headers At = CFGDB_TRY(FindHeaders(Bytes));
  const std::uint8_t *Optional = Bytes.data() + At.Optional;
  Pe32Facts Read;
  Read.EntryPoint = ReadU32(Optional + pe::kOptEntryPoint);
  Read.ImageBase = ReadU32(Optional + pe::kOptImageBase);
  Read.SectionAlignment = ReadU32(Optional + pe::kOptSectionAlignment);
  Read.SizeOfImage = ReadU32(Optional + pe::kOptSizeOfImage);
  const std::uint32_t FileAlignment = ReadU32(Optional + pe::kOptFileAlignment);
  // With different alignments the sections would sit at other distances in memory than in the
  // file, and nothing copies them apart when the image runs in place.
  if (Read.SectionAlignment != FileAlignment) {
    return Error{"section alignment " + host::Hex32(Read.SectionAlignment) + " differs from file alignment " +
                 host::Hex32(FileAlignment) + ": the image cannot execute in place"};
  }
  // Zero needs its own test because it passes the mask test, and BuildPeim takes remainders by
  // this value. For 0x20 the mask gives 0; for 0x30 it gives 0x20 and is refused.
  if (Read.SectionAlignment == 0 || (Read.SectionAlignment & (Read.SectionAlignment - 1)) != 0) {
    return Error{"section alignment " + host::Hex32(Read.SectionAlignment) + " is not a power of two"};
  }
  // From here on an RVA below SizeOfImage is also a valid index into the file. Bytes after
  // SizeOfImage are allowed.
  if (Read.SizeOfImage > Bytes.size()) {
    return Error{"SizeOfImage " + host::Hex32(Read.SizeOfImage) + " is beyond the file's " +
                 std::to_string(Bytes.size()) + " bytes"};
  }
  if (Read.EntryPoint >= Read.SizeOfImage) {
    return Error{"the entry point " + host::Hex32(Read.EntryPoint) + " lies outside the image"};
  }
  if (ReadU16(Optional + pe::kOptSubsystem) != pe::kSubsystemBootServiceDriver) {
    return Error{"subsystem " + std::to_string(ReadU16(Optional + pe::kOptSubsystem)) +
                 " is not EFI boot-service driver (11)"};
  }
  if (Directory(Bytes, At, pe::kDirectoryImport).second != 0) {
    return Error{"the image imports code from outside itself"};
  }
  for (std::uint32_t Index = 0; Index < At.SectionCount; ++Index) {
    const std::uint8_t *Section = Bytes.data() + At.Sections + Index * pe::kSectionSize;
    const std::uint32_t Address = ReadU32(Section + pe::kSectionVirtualAddress);
    const std::uint32_t Raw = ReadU32(Section + pe::kSectionRawPointer);
    // A section with no raw data has nothing in the file to line up, so its raw pointer is
    // ignored. Its memory range must still fit below.
    if (ReadU32(Section + pe::kSectionRawSize) != 0 && Address != Raw) {
      return Error{"section " + std::to_string(Index) + " lies at " + host::Hex32(Address) + " in memory but " +
                   host::Hex32(Raw) + " in the file"};
    }
    if (std::uint64_t{Address} + ReadU32(Section + pe::kSectionVirtualSize) > Read.SizeOfImage) {
      return Error{"section " + std::to_string(Index) + " runs past SizeOfImage"};
    }
  }
  // This walk changes nothing; it only proves the table well formed, so that RebasePe32 meets a
  // bad entry here and not halfway through patching.
  CFGDB_TRY(WalkRelocations(Bytes, At, Read.SizeOfImage, [](std::uint32_t) {}));
  return Read;
}

// Adds the file as little-endian 16-bit words, counting the checksum field as zero, then adds the
// file's length. An odd last byte counts as a word with a zero high byte.
std::uint32_t PeImageChecksum(std::span<const std::uint8_t> Bytes, std::uint32_t CheckSumOffset) {
  std::uint32_t Sum = 0;
  for (std::size_t At = 0; At < Bytes.size(); At += 2) {
    const bool InField = At >= CheckSumOffset && At < std::uint64_t{CheckSumOffset} + 4;
    const std::uint32_t Word = At + 1 < Bytes.size() ? ReadU16(Bytes.data() + At) : Bytes[At];
    Sum += InField ? 0 : Word;
    // Folding the carry at each step keeps the sum within 16 bits: 0xFFFF + 2 = 0x10001 becomes 2.
    // One fold is enough, as two 16-bit values add up to at most 0x1FFFE.
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return Sum + static_cast<std::uint32_t>(Bytes.size());
}

ErrorOr<void> RebasePe32(std::span<std::uint8_t> Bytes, std::uint32_t NewBase) {
  const Pe32Facts Facts = CFGDB_TRY(ReadPe32(Bytes));
  const Headers At = CFGDB_TRY(FindHeaders(Bytes));
  // Unsigned wraparound makes moves downward work too. From 0x400000 to 0x1000 the delta is
  // 0xFFC01000, and a stored 0x401000 becomes 0x2000.
  const std::uint32_t Delta = NewBase - Facts.ImageBase;
  CFGDB_TRY(WalkRelocations(Bytes, At, Facts.SizeOfImage, [&](std::uint32_t Target) {
    WriteU32(Bytes.data() + Target, ReadU32(Bytes.data() + Target) + Delta);
  }));
  // Storing the new base lets a later rebase compute its delta from where the image now is. It
  // must precede the checksum, which covers this field.
  WriteU32(Bytes.data() + At.Optional + pe::kOptImageBase, NewBase);
  const std::uint32_t CheckSumAt = At.Optional + pe::kOptCheckSum;
  WriteU32(Bytes.data() + CheckSumAt, PeImageChecksum(Bytes, CheckSumAt));
  return {};
}

// TE conversion replaces everything before the section table with a TE header, so the first TE
// byte stands for RVA Shift. With headers of 376 bytes and a 40-byte TE header the shift is 336,
// and RVA 0x1000 lies at TE byte 3760.
ErrorOr<std::uint32_t> TeImageShift(std::span<const std::uint8_t> Pe32) {
  const Headers At = CFGDB_TRY(FindHeaders(Pe32));
  if (At.Sections < pe::kTeHeaderSize) {
    return Error{"the headers are too short to be replaced by a TE header"};
  }
  return At.Sections - pe::kTeHeaderSize;
}

ErrorOr<std::vector<std::uint8_t>> MakeTeImage(std::span<const std::uint8_t> Pe32) {
  const Pe32Facts Facts = CFGDB_TRY(ReadPe32(Pe32));
  const Headers At = CFGDB_TRY(FindHeaders(Pe32));
  const std::uint32_t Stripped = At.Sections;
  if (Stripped > 0xFFFF || Stripped < pe::kTeHeaderSize) {
    return Error{"the headers (" + std::to_string(Stripped) + " bytes) do not fit a TE image's 16-bit StrippedSize"};
  }
  if (At.SectionCount > 0xFF) {
    return Error{"a TE image holds at most 255 sections, not " + std::to_string(At.SectionCount)};
  }
  // Every byte a section needs lies after the stripped headers.
  for (std::uint32_t Index = 0; Index < At.SectionCount; ++Index) {
    const std::uint8_t *Section = Pe32.data() + At.Sections + Index * pe::kSectionSize;
    // ReadPe32 has already matched the raw pointer with the RVA, so this one comparison covers
    // both.
    if (ReadU32(Section + pe::kSectionRawSize) != 0 && ReadU32(Section + pe::kSectionRawPointer) < Stripped) {
      return Error{"section " + std::to_string(Index) + " lies within the headers a TE image strips"};
    }
  }
  const std::uint8_t *Optional = Pe32.data() + At.Optional;
  std::vector<std::uint8_t> Te(pe::kTeHeaderSize);
  WriteU16(Te.data() + pe::kTeSignatureAt, pe::kTeSignature);
  WriteU16(Te.data() + pe::kTeMachine, pe::kMachineI386);
  Te[pe::kTeSectionCount] = static_cast<std::uint8_t>(At.SectionCount);
  Te[pe::kTeSubsystem] = static_cast<std::uint8_t>(ReadU16(Optional + pe::kOptSubsystem));
  WriteU16(Te.data() + pe::kTeStrippedSize, static_cast<std::uint16_t>(Stripped));
  // The entry point, code base and directories stay RVAs of the unstripped image. A loader
  // corrects for the missing bytes with StrippedSize, so adjusting them here would shift them
  // twice.
  WriteU32(Te.data() + pe::kTeEntryPoint, Facts.EntryPoint);
  WriteU32(Te.data() + pe::kTeBaseOfCode, ReadU32(Optional + pe::kOptBaseOfCode));
  WriteU64(Te.data() + pe::kTeImageBase, Facts.ImageBase);
  const auto [RelocStart, RelocSize] = Directory(Pe32, At, pe::kDirectoryBaseRelocation);
  WriteU32(Te.data() + pe::kTeRelocationDirectory, RelocStart);
  WriteU32(Te.data() + pe::kTeRelocationDirectory + 4, RelocSize);
  const auto [DebugStart, DebugSize] = Directory(Pe32, At, pe::kDirectoryDebug);
  WriteU32(Te.data() + pe::kTeDebugDirectory, DebugStart);
  WriteU32(Te.data() + pe::kTeDebugDirectory + 4, DebugSize);
  // The copy starts with the section table, which therefore directly follows the TE header, and
  // ends at SizeOfImage, dropping any trailing file bytes.
  Te.insert(Te.end(), Pe32.begin() + Stripped, Pe32.begin() + Facts.SizeOfImage);
  return Te;
}

}  // namespace cfgdb::pack
