// The module's PE32 image as a volume tool sees it: the facts a PEI core
// needs to execute it in place, and rebasing it to the address where its
// section data lies in flash.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <cfgdb_host/error.h>

namespace cfgdb::pack {

using cfgdb::Error;
using cfgdb::ErrorOr;

struct Pe32Facts {
  std::uint32_t EntryPoint = 0;  // relative to the image's first byte
  std::uint32_t ImageBase = 0;
  std::uint32_t SectionAlignment = 0;
  std::uint32_t SizeOfImage = 0;
};

// Checks that Bytes is an IA-32 PE32 image that executes in place: every
// section at the same offset in memory as in the file, section alignment
// equal to file alignment, SizeOfImage within the file, no imports, and
// base relocations of the kinds Rebase applies. A failure names the field.
ErrorOr<Pe32Facts> ReadPe32(std::span<const std::uint8_t> Bytes);

// Moves a checked image to NewBase: every HIGHLOW relocation gains the
// difference to the old ImageBase, ImageBase becomes NewBase, and CheckSum
// is computed again over the moved bytes.
ErrorOr<void> RebasePe32(std::span<std::uint8_t> Bytes, std::uint32_t NewBase);

// The PE image checksum of Bytes, whose CheckSum field lies at
// CheckSumOffset: the 16-bit words summed with end-around carry, the field
// itself counted as 0, plus the file's length.
std::uint32_t PeImageChecksum(std::span<const std::uint8_t> Bytes, std::uint32_t CheckSumOffset);

// The TE form of a checked PE32 image: the DOS stub and the PE headers up to
// the section table replaced by the 40-byte TE header, with the entry point,
// the image base, the base relocation and debug directories carried over.
// The section table and all section data follow unchanged, so the image's
// relocations and RVAs hold as they are.
ErrorOr<std::vector<std::uint8_t>> MakeTeImage(std::span<const std::uint8_t> Pe32);

// How many bytes before a TE image's first byte its RVA 0 lies (its
// StrippedSize less the TE header): the address a TE image at At executes
// at is At minus this.
ErrorOr<std::uint32_t> TeImageShift(std::span<const std::uint8_t> Pe32);

}  // namespace cfgdb::pack
