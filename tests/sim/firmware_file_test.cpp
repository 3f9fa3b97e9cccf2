// FfsFindSectionData over the module's file and over files built by hand:
// the first section of the type wins, sizes come from the extended fields
// where the headers say so, and a malformed file finds nothing.
#include <cfgdb/pi_ffs.h>
#include <cfgdb_format/le_bytes.h>

#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "sim/foundation.h"

namespace cfgdb::sim {
namespace {

std::vector<std::uint8_t> Bytes(std::uint8_t First, std::size_t Size) {
  std::vector<std::uint8_t> Data(Size);
  for (std::size_t Index = 0; Index < Size; ++Index) {
    Data[Index] = static_cast<std::uint8_t>(First + Index);
  }
  return Data;
}

// The data that FfsFindSectionData stores for the type, or NULL.
const std::uint8_t *Find(Foundation &F, EFI_PEI_FILE_HANDLE File, EFI_SECTION_TYPE Type, EFI_STATUS *Status) {
  const EFI_PEI_SERVICES **Services = F.ServicesPointer();
  VOID *Data = nullptr;
  *Status = (*Services)->FfsFindSectionData(Services, Type, File, &Data);
  return static_cast<const std::uint8_t *>(Data);
}

struct Layout {
  bool LargeFile;
  bool ExtendedSections;
};

void PrintTo(const Layout &Case, std::ostream *Out) {
  *Out << (Case.LargeFile ? "large file" : "file") << (Case.ExtendedSections ? ", extended sections" : "");
}

class SectionSearch : public ::testing::TestWithParam<Layout> {};

TEST_P(SectionSearch, FindsTheFirstSectionOfEachType) {
  Foundation F;
  const bool Long = GetParam().ExtendedSections;
  // Odd sizes, so every section after the first starts on padding.
  const std::vector<FfsSection> Sections = {
      {EFI_SECTION_PEI_DEPEX, Bytes(0x10, 3), Long},     {EFI_SECTION_USER_INTERFACE, Bytes(0x20, 5), Long},
      {EFI_SECTION_RAW, Bytes(0x30, 7), Long},           {EFI_SECTION_RAW, Bytes(0x40, 9), Long},
      {EFI_SECTION_PE32, Bytes(0x50, 1), Long},
  };
  FfsFileOptions Options;
  Options.LargeFile = GetParam().LargeFile;
  const std::vector<std::uint8_t> File = BuildFfsFile(Sections, Options);
  const EFI_PEI_FILE_HANDLE Handle = F.AddFile(File);
  ASSERT_EQ(F.FileBytes(Handle).size(), File.size());
  const std::uint8_t *Start = static_cast<const std::uint8_t *>(Handle);

  struct {
    EFI_SECTION_TYPE Type;
    std::uint8_t FirstByte;
  } const Cases[] = {{EFI_SECTION_PEI_DEPEX, 0x10}, {EFI_SECTION_USER_INTERFACE, 0x20}, {EFI_SECTION_RAW, 0x30},
                     {EFI_SECTION_PE32, 0x50}};
  for (const auto &Case : Cases) {
    EFI_STATUS Status;
    const std::uint8_t *Data = Find(F, Handle, Case.Type, &Status);
    ASSERT_EQ(Status, EFI_SUCCESS) << "type " << int{Case.Type};
    EXPECT_EQ(*Data, Case.FirstByte);
    // Each section's header starts 4-byte aligned from the file's start.
    EXPECT_EQ((Data - Start - (Long ? 8 : 4)) % 4, 0) << "type " << int{Case.Type};
  }
  EFI_STATUS Status;
  EXPECT_EQ(Find(F, Handle, 0x17, &Status), nullptr);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Headers, SectionSearch,
                         ::testing::Values(Layout{false, false}, Layout{true, false}, Layout{false, true},
                                           Layout{true, true}));

TEST(ModuleFileTest, CarriesTheImageInItsFirstRawSection) {
  Foundation F;
  const std::vector<std::uint8_t> Image = Bytes(1, 70);
  ModuleFileLayout Two;
  Two.Raw = ModuleFileLayout::RawSections::Two;
  ModuleFileLayout None;
  None.Raw = ModuleFileLayout::RawSections::None;

  for (const ModuleFileLayout &Layout : {ModuleFileLayout{}, Two}) {
    const EFI_PEI_FILE_HANDLE File = F.AddModuleFile(Image, Layout);
    EXPECT_EQ(ReadU24(static_cast<const std::uint8_t *>(File) + 20), F.FileBytes(File).size());
    EXPECT_EQ(static_cast<const std::uint8_t *>(File)[18], EFI_FV_FILETYPE_PEIM);
    EFI_STATUS Status;
    const std::uint8_t *Data = Find(F, File, EFI_SECTION_RAW, &Status);
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(std::vector<std::uint8_t>(Data, Data + Image.size()), Image);
  }
  EFI_STATUS Status;
  EXPECT_EQ(Find(F, F.AddModuleFile(Image, None), EFI_SECTION_RAW, &Status), nullptr);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST(ModuleFileTest, MalformedFilesAndForeignHandlesFindNothing) {
  Foundation F;
  std::vector<std::uint8_t> File = BuildFfsFile(std::vector<FfsSection>{{EFI_SECTION_PEI_DEPEX, Bytes(0, 4)},
                                                                        {EFI_SECTION_RAW, Bytes(0, 4)}});
  std::vector<std::uint8_t> ZeroSize = File;
  WriteU24(&ZeroSize[24], 0);  // a section that cannot be stepped over
  std::vector<std::uint8_t> TooLong = File;
  WriteU24(&TooLong[24], 0x1000);  // a section that runs past its file
  std::vector<std::uint8_t> ShortFile = File;
  WriteU24(&ShortFile[20], 30);  // a file that ends inside its first section

  for (const std::vector<std::uint8_t> &Bad : {ZeroSize, TooLong, ShortFile}) {
    EFI_STATUS Status;
    EXPECT_EQ(Find(F, F.AddFile(Bad), EFI_SECTION_RAW, &Status), nullptr);
    EXPECT_EQ(Status, EFI_NOT_FOUND);
  }
  // A handle the foundation never gave out is never read.
  EFI_STATUS Status;
  EXPECT_EQ(Find(F, File.data(), EFI_SECTION_RAW, &Status), nullptr);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

}  // namespace
}  // namespace cfgdb::sim
