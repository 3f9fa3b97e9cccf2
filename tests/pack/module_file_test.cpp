// The module's firmware file and volume as a PEI core reads them: checksums,
// the file's place and alignment, the sections in order, and the PE32 image
// based where its data lies. The refusals name the field at fault.
#include "pack/module_file.h"

#include <cfgdb/pi_fv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include <cfgdb_format/le_bytes.h>
#include <cfgdb_host/read_file.h>

namespace cfgdb::pack {
namespace {

// A read error is recorded with EXPECT because ASSERT macros return void and cannot be used in a
// function that returns a value. The caller then gets an empty vector.
std::vector<std::uint8_t> ModuleImage() {
  ErrorOr<std::vector<std::uint8_t>> Bytes = host::ReadFileBytes(CFGDB_MODULE_PE32, host::kMaxInputBytes);
  EXPECT_FALSE(Bytes.IsError()) << Bytes.GetError().Message;
  return Bytes.IsError() ? std::vector<std::uint8_t>{} : Bytes.ReleaseValue();
}

// The word at 0x3C gives the offset of the PE signature. Adding its 4 bytes and the 20-byte COFF
// header reaches the optional header, the origin for field offsets such as 28 (ImageBase) and 64
// (CheckSum).
std::uint32_t OptionalHeader(const std::vector<std::uint8_t> &Pe) { return ReadU32(Pe.data() + 0x3C) + 24; }

std::uint8_t Sum8(const std::uint8_t *Bytes, std::size_t Length) {
  return static_cast<std::uint8_t>(std::accumulate(Bytes, Bytes + Length, 0u));
}

// Size counts the 4-byte section header, so the data is Size - 4 bytes long and starts at Offset +
// 4.
struct Section {
  std::uint32_t Offset;  // of the header, from the file's start
  std::uint8_t Type;
  std::uint32_t Size;
};

// Starts behind the 24-byte file header and stops once no section header fits in the file's 24-bit
// size. Each step rounds up to 4 bytes: a 6-byte section at 24 ends at 30, so the next one is read
// at 32.
std::vector<Section> SectionsOf(const std::uint8_t *File) {
  std::vector<Section> Found;
  const std::uint32_t Size = ReadU24(File + 20);
  for (std::uint32_t At = 24; At + 4 <= Size; At = (At + ReadU24(File + At) + 3) & ~3u) {
    Found.push_back({At, File[At + 3], ReadU24(File + At)});
  }
  return Found;
}

TEST(ModuleVolume, IsLaidOutForAPeiCoreAtEveryImageLength) {
  const std::vector<std::uint8_t> Pe = ModuleImage();
  // Image lengths that need no padding, the shortest padding and a wrap to
  // a whole further alignment step.
  for (const ImageForm Form : {ImageForm::Pe32, ImageForm::Te}) {
    // Both bases are multiples of 4 KiB, which BuildModuleVolume demands; the refusal test covers
    // one that is not.
    for (const std::uint32_t Base : {0xFFF00000u, 0xFF8A5000u}) {
      for (const std::size_t Length : {1u, 4u, 20u, 24u, 25u, 28u, 200u}) {
        SCOPED_TRACE(std::string(Form == ImageForm::Te ? "TE" : "PE32") + " base " + std::to_string(Base) + " image " +
                     std::to_string(Length));
        std::vector<std::uint8_t> Image(Length);
        // Counting from 1 gives each byte a distinct, nonzero value up to length 200, so a shifted
        // or zero-filled copy fails the comparison below.
        std::iota(Image.begin(), Image.end(), 1);
        ErrorOr<ModuleVolume> Built = BuildModuleVolume(Image, Pe, Base, {}, Form);
        ASSERT_FALSE(Built.IsError()) << Built.GetError().Message;
        const ModuleVolume &Volume = Built.Value();
        const std::uint8_t *Fv = Volume.Bytes.data();

        EXPECT_EQ(ReadU32(Fv + 40), EFI_FVH_SIGNATURE);
        const std::uint16_t HeaderLength = ReadU16(Fv + 48);
        // The sum includes the checksum field itself, so a correct header adds up to 0 modulo
        // 65536.
        std::uint16_t Sum = 0;
        for (std::uint32_t At = 0; At < HeaderLength; At += 2) {
          Sum = static_cast<std::uint16_t>(Sum + ReadU16(Fv + At));
        }
        EXPECT_EQ(Sum, 0) << "header checksum";
        EXPECT_EQ(ReadU32(Fv + 32), Volume.Bytes.size());
        // One block map entry, count times block length, has to give the whole volume; the pair of
        // zeros after it is the terminator.
        EXPECT_EQ(ReadU32(Fv + 56) * ReadU32(Fv + 60), Volume.Bytes.size()) << "block map covers the volume";
        EXPECT_EQ(ReadU32(Fv + 64) | ReadU32(Fv + 68), 0u) << "block map ends";
        EXPECT_NE(ReadU32(Fv + 44) & EFI_FVB2_ERASE_POLARITY, 0u);
        EXPECT_NE(ReadU32(Fv + 44) & EFI_FVB2_MEMORY_MAPPED, 0u);

        // Files from the first 8-byte boundary: a pad file when the gap needs one, then the module.
        std::uint32_t At = (HeaderLength + 7u) & ~7u;
        if (At != Volume.FileOffset) {
          EXPECT_EQ(Fv[At + 18], EFI_FV_FILETYPE_FFS_PAD);
          EXPECT_EQ(At + ReadU24(Fv + At + 20), Volume.FileOffset);
          At = Volume.FileOffset;
        }
        // Without a gap both offsets are the same and the module file is simply checked twice.
        for (const std::uint32_t File : {(HeaderLength + 7u) & ~7u, Volume.FileOffset}) {
          // Bytes 17 (data checksum) and 23 (state) are left out of the header checksum, so they
          // are subtracted from the sum before it is compared with 0.
          EXPECT_EQ(static_cast<std::uint8_t>(Sum8(Fv + File, 24) - Fv[File + 17] - Fv[File + 23]), 0)
              << "header checksum of the file at " << File;
          // Erase polarity 1 means erased flash reads as ones, so state bits are stored inverted:
          // the three bits up to data valid make 0x07, and its complement is 0xF8.
          EXPECT_EQ(Fv[File + 23], 0xF8) << "valid state, stored inverted";
        }
        const std::uint8_t *File = Fv + Volume.FileOffset;
        EXPECT_EQ(std::memcmp(File, &kModuleFileGuid, 16), 0);
        EXPECT_EQ(File[18], EFI_FV_FILETYPE_PEIM);
        EXPECT_EQ(File[19], FFS_ATTRIB_CHECKSUM | (2 << 3)) << "data checksum, 128-byte data alignment";
        EXPECT_EQ(static_cast<std::uint8_t>(Sum8(File + 24, ReadU24(File + 20) - 24) + File[17]), 0) << "data checksum";
        // Alignment applies to the file's data, not its header, and to the mapped address. With an
        // aligned base, file offset 104 would do, since 104 + 24 = 128.
        EXPECT_EQ((Base + Volume.FileOffset + 24) % 128, 0u);

        std::vector<Section> Sections = SectionsOf(File);
        ASSERT_GE(Sections.size(), 4u);
        EXPECT_EQ(Sections[0].Type, EFI_SECTION_PEI_DEPEX);
        EXPECT_EQ(ReadU16(File + Sections[0].Offset + 4), 0x0806) << "TRUE END";
        EXPECT_EQ(Sections[1].Type, EFI_SECTION_RAW);
        ASSERT_EQ(Sections[1].Size, 4 + Length);
        EXPECT_EQ(std::memcmp(File + Sections[1].Offset + 4, Image.data(), Length), 0);
        // A fifth section can only be the padding ahead of the image. Dropping it lets indices 2
        // and 3 mean the same in both layouts; the recorded offsets stay valid.
        if (Sections.size() == 5) {
          EXPECT_EQ(Sections[2].Type, EFI_SECTION_RAW) << "padding";
          Sections.erase(Sections.begin() + 2);
        }
        ASSERT_EQ(Sections.size(), 4u);
        EXPECT_EQ(Sections[2].Offset + 4, Volume.File.Pe32Offset);
        // The module executes from the volume, so this address, not an offset in the file, is what
        // ImageBase has to agree with.
        const std::uint32_t DataAddress = Base + Volume.FileOffset + Sections[2].Offset + 4;
        const std::vector<std::uint8_t> Placed(File + Sections[2].Offset + 4,
                                               File + Sections[2].Offset + Sections[2].Size);
        if (Form == ImageForm::Pe32) {
          ASSERT_EQ(Sections[2].Type, EFI_SECTION_PE32);
          EXPECT_EQ(DataAddress % 32, 0u) << "the image's section alignment";
          EXPECT_EQ(ReadU32(Placed.data() + OptionalHeader(Placed) + 28), DataAddress) << "ImageBase";
        } else {
          // The TE header stands in for the PE headers up to the section
          // table; everything after it is the PE32 image rebased to where
          // the TE image puts RVA 0.
          ASSERT_EQ(Sections[2].Type, EFI_SECTION_TE);
          const std::uint32_t Stripped = ReadU16(Placed.data() + 6);
          // The 40-byte TE header replaces the stripped bytes, so RVA 0 falls below the data: with
          // 416 bytes stripped it would lie 376 bytes lower. Alignment and ImageBase are therefore
          // checked against this address.
          const std::uint32_t ImageAddress = DataAddress + 40 - Stripped;
          EXPECT_EQ(ImageAddress % 32, 0u) << "the image's section alignment";
          EXPECT_EQ(ReadU16(Placed.data()), 0x5A56) << "VZ";
          EXPECT_EQ(ReadU16(Placed.data() + 2), 0x014C);
          // Stripping ends where the optional header does, its size being the COFF field 20 bytes
          // past the PE signature, so the section table directly follows the TE header.
          EXPECT_EQ(Stripped, OptionalHeader(Pe) + ReadU16(Pe.data() + ReadU32(Pe.data() + 0x3C) + 20));
          EXPECT_EQ(Placed[4], ReadU16(Pe.data() + ReadU32(Pe.data() + 0x3C) + 6)) << "section count";
          EXPECT_EQ(ReadU64(Placed.data() + 16), ImageAddress) << "ImageBase";
          EXPECT_EQ(ReadU32(Placed.data() + 8), ReadU32(Pe.data() + OptionalHeader(Pe) + 16)) << "entry point";
          EXPECT_EQ(std::memcmp(Placed.data() + 24, Pe.data() + OptionalHeader(Pe) + 96 + 5 * 8, 8), 0)
              << "base relocation directory";
          // CheckSum and ImageBase lie in the stripped headers, so the comparison from Stripped on
          // covers the section table and the relocated contents.
          std::vector<std::uint8_t> Moved = Pe;
          ASSERT_FALSE(RebasePe32(Moved, ImageAddress).IsError());
          ASSERT_EQ(Placed.size(), 40 + Moved.size() - Stripped);
          EXPECT_TRUE(std::equal(Placed.begin() + 40, Placed.end(), Moved.begin() + Stripped));
        }
        EXPECT_EQ(Sections[3].Type, EFI_SECTION_USER_INTERFACE);
        // The name is UTF-16LE with its terminator, 12 bytes in all.
        const std::uint8_t Name[] = {'c', 0, 'f', 0, 'g', 0, 'd', 0, 'b', 0, 0, 0};
        ASSERT_EQ(Sections[3].Size, 4 + sizeof Name);
        EXPECT_EQ(std::memcmp(File + Sections[3].Offset + 4, Name, sizeof Name), 0);
      }
    }
  }
}

// The PE checksum as the format defines it, written without the packer's
// code: the file as 16-bit words with CheckSum zeroed, summed wide and folded
// to 16 bits at the end, plus the file's length.
std::uint32_t IndependentChecksum(std::vector<std::uint8_t> Image, std::uint32_t Field) {
  // Taken before the padding byte is added, because the checksum adds the file's true length.
  const std::size_t Length = Image.size();
  std::fill_n(Image.begin() + Field, 4, 0);
  if (Length % 2 != 0) Image.push_back(0);
  // One fold may carry again: 0x1FFFF becomes 0x10000 and then 1, hence the loop.
  std::uint64_t Sum = 0;
  for (std::size_t At = 0; At < Image.size(); At += 2) Sum += Image[At] | Image[At + 1] << 8;
  while (Sum > 0xFFFF) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<std::uint32_t>(Sum + Length);
}

TEST(ModuleVolume, RebasingMovesEveryRelocatedWordAndNothingElse) {
  std::vector<std::uint8_t> Original = ModuleImage();
  std::vector<std::uint8_t> Moved = Original;
  ASSERT_FALSE(RebasePe32(Moved, 0xFF8A5020).IsError());
  const std::uint32_t BaseField = OptionalHeader(Original) + 28;
  const std::uint32_t SumField = OptionalHeader(Original) + 64;
  EXPECT_EQ(ReadU32(Moved.data() + BaseField), 0xFF8A5020u);
  // The link writes a true checksum, and the moved image keeps one.
  EXPECT_EQ(ReadU32(Original.data() + SumField), IndependentChecksum(Original, SumField));
  EXPECT_EQ(ReadU32(Moved.data() + SumField), IndependentChecksum(Moved, SumField));
  EXPECT_NE(ReadU32(Moved.data() + SumField), ReadU32(Original.data() + SumField));
  // Counts differing bytes outside ImageBase and CheckSum, which change on any move. Without this
  // count, an image lacking relocations would pass the round trip below.
  std::size_t Changed = 0;
  for (std::size_t At = 0; At < Original.size(); ++At) {
    const bool Header = (At >= BaseField && At < BaseField + 4) || (At >= SumField && At < SumField + 4);
    Changed += Original[At] != Moved[At] && !Header;
  }
  EXPECT_GT(Changed, 0u) << "the module's code holds absolute addresses";
  // Back again gives the original bytes: nothing but relocated words moved.
  ASSERT_FALSE(RebasePe32(Moved, 0).IsError());
  // Equality also covers the header fields, so it holds only because the module is linked at base
  // 0.
  EXPECT_EQ(Moved, Original);
}

TEST(ModuleVolume, RefusesWhatCannotExecuteInPlace) {
  const std::vector<std::uint8_t> Pe = ModuleImage();
  const std::uint32_t Optional = OptionalHeader(Pe);
  // This RVA serves as a file offset too, which works because the image's file and section
  // alignments are equal.
  const std::uint32_t Relocations = ReadU32(Pe.data() + Optional + 96 + 5 * 8);
  // Break is a plain function pointer, so the lambdas cannot capture and receive the offsets as
  // arguments.
  struct Case {
    const char *Name;
    void (*Break)(std::vector<std::uint8_t> &, std::uint32_t Optional, std::uint32_t Relocations);
    const char *Message;
  };
  // The relocation case skips the block's 8-byte header and changes the high byte of the first
  // 16-bit entry: its top four bits are the type, set to 10 in place of HIGHLOW's 3, while the
  // page offset is kept.
  const Case Cases[] = {
      {"no MZ", [](auto &P, auto, auto) { P[0] = 'X'; }, "no MZ header"},
      {"file alignment", [](auto &P, auto O, auto) { WriteU32(P.data() + O + 36, 0x200); },
       "differs from file alignment"},
      {"subsystem", [](auto &P, auto O, auto) { WriteU16(P.data() + O + 68, 10); }, "not EFI boot-service driver"},
      {"relocation type", [](auto &P, auto, auto R) { P[R + 9] = static_cast<std::uint8_t>(0xA0 | (P[R + 9] & 0x0F)); },
       "is not HIGHLOW"},
      {"cut short", [](auto &P, auto, auto) { P.resize(P.size() / 2); }, "beyond the file"},
  };
  const std::vector<std::uint8_t> Image(4);
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // A fresh copy for each case keeps one fault from hiding the next.
    std::vector<std::uint8_t> Broken = Pe;
    Each.Break(Broken, Optional, Relocations);
    const ErrorOr<ModuleVolume> Failure = BuildModuleVolume(Image, Broken, 0xFFF00000);
    ASSERT_TRUE(Failure.IsError());
    EXPECT_NE(Failure.GetError().Message.find(Each.Message), std::string::npos) << Failure.GetError().Message;
  }

  // 0xFFF00800 lies 2 KiB into a block.
  const ErrorOr<ModuleVolume> Unaligned = BuildModuleVolume(Image, Pe, 0xFFF00800);
  ASSERT_TRUE(Unaligned.IsError());
  EXPECT_NE(Unaligned.GetError().Message.find("4 KiB block size"), std::string::npos);
  // This base is block-aligned but leaves only 4096 bytes below 4 GiB, less than the volume needs.
  const ErrorOr<ModuleVolume> PastTop = BuildModuleVolume(Image, Pe, 0xFFFFF000);
  ASSERT_TRUE(PastTop.IsError());
  EXPECT_NE(PastTop.GetError().Message.find("runs past 4 GiB"), std::string::npos);
}

}  // namespace
}  // namespace cfgdb::pack
