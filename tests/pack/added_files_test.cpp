// Volumes with further firmware files ahead of the module: each placed in
// order on its data alignment, an added PEIM's image rebased to where it
// lies with its data checksum made again, and files a PEI core would
// refuse refused by name.
#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_fv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include <cfgdb_format/le_bytes.h>
#include <cfgdb_host/read_file.h>

#include "pack/module_file.h"

namespace cfgdb::pack {
namespace {

constexpr EFI_GUID kConsumerName = {0x5B1C9F2E, 0x7A4D, 0x4E8B, {0x9C, 0x3F, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B, 0x6C}};
constexpr EFI_GUID kOtherName = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};

std::vector<std::uint8_t> ModuleImage() {
  ErrorOr<std::vector<std::uint8_t>> Bytes = host::ReadFileBytes(CFGDB_MODULE_PE32, host::kMaxInputBytes);
  EXPECT_FALSE(Bytes.IsError()) << Bytes.GetError().Message;
  return Bytes.IsError() ? std::vector<std::uint8_t>{} : Bytes.ReleaseValue();
}

std::uint8_t Sum8(const std::uint8_t *Bytes, std::size_t Length) {
  return static_cast<std::uint8_t>(std::accumulate(Bytes, Bytes + Length, 0u));
}

// A consumer's PEIM file: the module's own PE32 image stands in for its code.
std::vector<std::uint8_t> ConsumerFile(const EFI_GUID &Name) {
  const EFI_GUID Needs[] = {PEI_PCD_EXTENDED_PPI_GUID_INIT};
  ErrorOr<std::vector<std::uint8_t>> File = BuildPeimFile(Name, DepexRequiring(Needs), ModuleImage(), "consumer");
  EXPECT_FALSE(File.IsError()) << File.GetError().Message;
  return File.IsError() ? std::vector<std::uint8_t>{} : File.ReleaseValue();
}

// The files of a volume, from its first 8-byte boundary to its free
// space: the offset of each.
std::vector<std::uint32_t> FilesOf(const std::vector<std::uint8_t> &Fv) {
  std::vector<std::uint32_t> Files;
  std::uint32_t At = (ReadU16(Fv.data() + 48) + 7u) & ~7u;
  while (At + 24 <= Fv.size() && std::any_of(Fv.begin() + At, Fv.begin() + At + 24, [](auto B) { return B != 0xFF; })) {
    Files.push_back(At);
    At = (At + ReadU24(Fv.data() + At + 20) + 7u) & ~7u;
  }
  return Files;
}

TEST(AddedFiles, LieAheadOfTheModuleRebasedWhereTheyLie) {
  const std::uint8_t Raw[] = {1, 2, 3};
  const std::vector<AddedFile> Added = {{"consumer.ffs", ConsumerFile(kConsumerName)},
                                        {"second.ffs", ConsumerFile(kOtherName)}};
  for (const std::uint32_t Base : {0xFFF00000u, 0xFF8A5000u}) {
    SCOPED_TRACE(Base);
    ErrorOr<ModuleVolume> Built = BuildModuleVolume(Raw, ModuleImage(), Base, Added);
    ASSERT_FALSE(Built.IsError()) << Built.GetError().Message;
    const std::vector<std::uint8_t> &Fv = Built.Value().Bytes;
    std::vector<std::uint32_t> Names;  // the files that are not padding, in order
    for (const std::uint32_t At : FilesOf(Fv)) {
      const std::uint8_t *File = Fv.data() + At;
      const std::uint32_t Size = ReadU24(File + 20);
      EXPECT_EQ(static_cast<std::uint8_t>(Sum8(File, 24) - File[17] - File[23]), 0) << "header checksum at " << At;
      if (File[18] == EFI_FV_FILETYPE_FFS_PAD) continue;
      Names.push_back(ReadU32(File));
      EXPECT_EQ(static_cast<std::uint8_t>(Sum8(File + 24, Size - 24) + File[17]), 0) << "data checksum at " << At;
      EXPECT_EQ((Base + At + 24) % 128, 0u) << "the data alignment the attribute asks for";
      // The PE32 section follows the dependency expression and any padding.
      std::uint32_t Section = 24;
      while (File[Section + 3] != EFI_SECTION_PE32) Section = (Section + ReadU24(File + Section) + 3) & ~3u;
      const std::uint8_t *Pe = File + Section + 4;
      EXPECT_EQ(ReadU32(Pe + ReadU32(Pe + 0x3C) + 24 + 28), Base + At + Section + 4) << "ImageBase at " << At;
    }
    EXPECT_EQ(Names, (std::vector<std::uint32_t>{kConsumerName.Data1, kOtherName.Data1, 0xC0131193u}))
        << "the added files in order, then the module";
    EXPECT_EQ(Built.Value().FileOffset, FilesOf(Fv).back());
  }
}

TEST(AddedFiles, RefusesFilesAPeiCoreWouldNotTake) {
  const std::vector<std::uint8_t> Good = ConsumerFile(kConsumerName);
  const std::uint32_t Last = static_cast<std::uint32_t>(Good.size() - 1);
  struct Case {
    const char *Name;
    std::vector<std::uint8_t> File;
    const char *Message;
  } Cases[] = {
      {"short", {1, 2, 3}, "3 bytes cannot hold a firmware file's header"},
      {"size", Good, "is not the file's"},
      {"header checksum", Good, "the file header checksum is wrong"},
      {"data checksum", Good, "the file data checksum is wrong"},
      {"module's name", Good, "the module's own file name"},
      {"alignment", Good, "its PE32 image asks for 32-byte alignment, which the file's data alignment of 1 byte"},
      {"alignment beyond 64 KiB", Good, "a data alignment beyond 64 KiB"},
  };
  Cases[1].File.push_back(0);
  Cases[2].File[18] ^= 0x01;
  Cases[3].File[Last] ^= 0x01;
  std::uint8_t *Renamed = Cases[4].File.data();
  std::memcpy(Renamed, &kModuleFileGuid, sizeof kModuleFileGuid);
  Renamed[16] = static_cast<std::uint8_t>(Renamed[16] - (Sum8(Renamed, 24) - Renamed[17] - Renamed[23]));
  // No data alignment asked: the image's sections would lie anywhere.
  std::uint8_t *Unaligned = Cases[5].File.data();
  Unaligned[16] = static_cast<std::uint8_t>(Unaligned[16] + (Unaligned[19] & 0x38));
  Unaligned[19] &= static_cast<std::uint8_t>(~0x38);
  // The second alignment bit: 128 KiB and more, which a volume here never keeps.
  Cases[6].File[19] |= 0x02;
  Cases[6].File[16] = static_cast<std::uint8_t>(Cases[6].File[16] - 0x02);
  const std::uint8_t Raw[] = {1};
  for (const Case &Each : Cases) {
    const std::vector<AddedFile> Added = {{"bad.ffs", Each.File}};
    const ErrorOr<ModuleVolume> Failure = BuildModuleVolume(Raw, ModuleImage(), 0xFFF00000, Added);
    ASSERT_TRUE(Failure.IsError()) << Each.Name;
    EXPECT_EQ(Failure.GetError().Message.rfind("'bad.ffs': ", 0), 0u) << Failure.GetError().Message;
    EXPECT_NE(Failure.GetError().Message.find(Each.Message), std::string::npos) << Failure.GetError().Message;
  }
  const std::vector<AddedFile> Twice = {{"a.ffs", Good}, {"b.ffs", Good}};
  const ErrorOr<ModuleVolume> Failure = BuildModuleVolume(Raw, ModuleImage(), 0xFFF00000, Twice);
  ASSERT_TRUE(Failure.IsError());
  EXPECT_EQ(Failure.GetError().Message,
            "'b.ffs': its file name 5B1C9F2E-7A4D-4E8B-9C3F-1D2E3F4A5B6C is also the name of 'a.ffs'");
}

}  // namespace
}  // namespace cfgdb::pack
