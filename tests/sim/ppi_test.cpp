// InstallPpi and LocatePpi as the module and its consumers use them.
#include <cfgdb/pi_variable.h>

#include <gtest/gtest.h>

#include "sim/foundation.h"

namespace cfgdb::sim {
namespace {

// Not const, because the case table below holds plain EFI_GUID pointers. The two values differ
// only in their first field.
EFI_GUID kShared = {0xAAAA0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
EFI_GUID kOther = {0xBBBB0002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
// Only the addresses of these matter: each stands for one interface, and nothing reads the values.
int gFirst, gSecond, gThird;

class PpiTest : public ::testing::Test {
 protected:
  EFI_STATUS Install(const EFI_PEI_PPI_DESCRIPTOR *List) { return (*Services)->InstallPpi(Services, List); }
  EFI_STATUS Locate(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
    return (*Services)->LocatePpi(Services, Guid, Instance, Descriptor, Ppi);
  }
  // Must be declared before Services, whose initializer calls it. The variable service is off so
  // that the installed list starts empty and the tests can check exact counts.
  Foundation F{FoundationOptions{.VariableService = false}};
  const EFI_PEI_SERVICES **Services = F.ServicesPointer();
};

// Instances are numbered per GUID across separate installs, in the order of installation. kShared
// is instance 0 from the first list and instance 1 from the second, while kOther in between does
// not shift the numbering.
TEST_F(PpiTest, InstallsUpToTheTerminatorAndLocatesByInstance) {
  const EFI_PEI_PPI_DESCRIPTOR List[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &kShared, &gFirst},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kOther, &gSecond},
      {0, nullptr, nullptr},  // past the terminator: never read as a descriptor
  };
  const EFI_PEI_PPI_DESCRIPTOR Later[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kShared, &gThird}};
  ASSERT_EQ(Install(List), EFI_SUCCESS);
  ASSERT_EQ(Install(Later), EFI_SUCCESS);
  // Two from List and one from Later. Reading on past the terminator would break this count.
  EXPECT_EQ(F.Ppis().Installed().size(), 3u);

  struct {
    EFI_GUID *Guid;
    UINTN Instance;
    EFI_STATUS Status;
    void *Ppi;
    // The address of the caller's own array entry, not of a copy, so both arrays have to outlive
    // the lookups.
    const EFI_PEI_PPI_DESCRIPTOR *Descriptor;
  } const Cases[] = {
      {&kShared, 0, EFI_SUCCESS, &gFirst, &List[0]},  {&kShared, 1, EFI_SUCCESS, &gThird, &Later[0]},
      {&kShared, 2, EFI_NOT_FOUND, nullptr, nullptr}, {&kOther, 0, EFI_SUCCESS, &gSecond, &List[1]},
      {&kOther, 1, EFI_NOT_FOUND, nullptr, nullptr},
  };
  for (const auto &Case : Cases) {
    // Both outputs start as null, so a lookup that finds nothing must leave them null or set them
    // so.
    VOID *Ppi = nullptr;
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
    EXPECT_EQ(Locate(Case.Guid, Case.Instance, &Descriptor, &Ppi), Case.Status) << "instance " << Case.Instance;
    EXPECT_EQ(Ppi, Case.Ppi);
    EXPECT_EQ(Descriptor, Case.Descriptor);
  }
  // The descriptor may be left out.
  VOID *Ppi = nullptr;
  EXPECT_EQ(Locate(&kShared, 1, nullptr, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(Ppi, &gThird);
}

// A list is accepted or refused as a whole. Its first entry is valid here, yet the bad second one
// keeps it out too, as the failed lookup of kShared shows.
TEST_F(PpiTest, ADescriptorWithoutThePpiFlagInstallsNothing) {
  const EFI_PEI_PPI_DESCRIPTOR List[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &kShared, &gFirst},
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kOther, &gSecond},
  };
  EXPECT_EQ(Install(List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Install(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(F.Ppis().Installed().empty());
  VOID *Ppi = nullptr;
  EXPECT_EQ(Locate(&kShared, 0, nullptr, &Ppi), EFI_NOT_FOUND);
}

TEST(VariablePpiTest, IsInstalledAtConstructionUnlessTurnedOff) {
  const EFI_GUID Guid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID_INIT;
  for (const bool Wanted : {true, false}) {
    Foundation F(FoundationOptions{.VariableService = Wanted});
    const EFI_PEI_SERVICES **Services = F.ServicesPointer();
    VOID *Ppi = nullptr;
    EXPECT_EQ((*Services)->LocatePpi(Services, &Guid, 0, nullptr, &Ppi), Wanted ? EFI_SUCCESS : EFI_NOT_FOUND);
    // The lookup must give the very pointer that VariablePpi() returns, so tests may use either
    // way to reach the service.
    EXPECT_EQ(Ppi, Wanted ? F.VariablePpi() : nullptr);
  }
}

}  // namespace
}  // namespace cfgdb::sim
