// The services table and the pointer the module reaches it through: which
// foundation answers, what is counted and logged, and the switchable faults.
#include <cfgdb/pi_hob.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/foundation.h"
#include "sim/start_module.h"

// Declared by hand at global scope with C linkage. The linker matches it by name alone, so a
// change of the function's signature has to be repeated here.
extern "C" const EFI_PEI_SERVICES **CfgdbHostServicesPointer(void);

namespace cfgdb::sim {
namespace {

// Constructing a foundation makes it current, and MakeCurrent switches between living ones. When
// the current one is destroyed, the pointer does not fall back to First, although First is still
// alive.
TEST(ServicesPointerTest, AnswersTheCurrentFoundation) {
  Foundation First;
  EXPECT_EQ(CfgdbHostServicesPointer(), First.ServicesPointer());
  {
    Foundation Second;
    EXPECT_EQ(CfgdbHostServicesPointer(), Second.ServicesPointer());
    First.MakeCurrent();
    EXPECT_EQ(CfgdbHostServicesPointer(), First.ServicesPointer());
    // Needed so that the block ends with Second as the current one. Without it First would still
    // be current and the checks below would not meet the state they are about.
    Second.MakeCurrent();
  }
  // The current one is gone: no foundation answers, and every service
  // refuses without storing anything.
  const EFI_PEI_SERVICES **Orphan = CfgdbHostServicesPointer();
  // Never null, so code that calls a service at this point gets a status instead of a crash.
  ASSERT_NE(Orphan, nullptr);
  EXPECT_NE(Orphan, First.ServicesPointer());
  VOID *List = nullptr;
  EXPECT_EQ((*Orphan)->GetHobList(Orphan, &List), EFI_NOT_READY);
  EXPECT_EQ(List, nullptr);
  VOID *Hob = nullptr;
  EXPECT_EQ((*Orphan)->CreateHob(Orphan, EFI_HOB_TYPE_GUID_EXTENSION, 24, &Hob), EFI_NOT_READY);
  EXPECT_EQ(Hob, nullptr);
}

TEST(ServicesPointerTest, TheTableCarriesItsSignatureAndTheModulesServices) {
  Foundation F;
  const EFI_PEI_SERVICES &Table = **F.ServicesPointer();
  EXPECT_EQ(&Table, &F.Table());
  EXPECT_EQ(Table.Hdr.Signature, PEI_SERVICES_SIGNATURE);
  EXPECT_EQ(Table.Hdr.HeaderSize, sizeof(EFI_PEI_SERVICES));
  EXPECT_NE(Table.InstallPpi, nullptr);
  EXPECT_NE(Table.LocatePpi, nullptr);
  EXPECT_NE(Table.GetHobList, nullptr);
  EXPECT_NE(Table.CreateHob, nullptr);
  EXPECT_NE(Table.FfsFindSectionData, nullptr);
  EXPECT_NE(Table.AllocatePool, nullptr);
}

// Copy holds the same table address but lies elsewhere, so &Copy differs from ServicesPointer()
// while both lead to the same functions. Such a call still succeeds and is merely counted.
TEST(ServicesPointerTest, CountsCallsWithAnotherServicesPointer) {
  Foundation F;
  const EFI_PEI_SERVICES *Copy = &F.Table();
  VOID *List = nullptr;
  EXPECT_EQ(F.Table().GetHobList(F.ServicesPointer(), &List), EFI_SUCCESS);
  EXPECT_EQ(F.ServicesPointerMismatches(), 0u);
  EXPECT_EQ(F.Table().GetHobList(&Copy, &List), EFI_SUCCESS);
  EXPECT_EQ(F.ServicesPointerMismatches(), 1u);
}

// A stand-in module: makes two HOBs, then installs one PPI.
EFI_GUID gStandInGuid = {0x51A7D000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
int gStandInPpi;
const EFI_PEI_PPI_DESCRIPTOR kStandInList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                             &gStandInGuid, &gStandInPpi};

// Ignores the result of the section lookup, so tests can pass an empty file and still reach the
// CreateHob calls.
EFI_STATUS EFIAPI StandInEntry(EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES **Services) {
  VOID *Data = nullptr;
  (*Services)->FfsFindSectionData(Services, 0x19, File, &Data);
  VOID *Hob = nullptr;
  // A length of 30 is not a multiple of 8, which lets the log test show that the length is logged
  // as asked for and not as rounded.
  const EFI_STATUS First = (*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, 30, &Hob);
  const EFI_STATUS Second = (*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, 24, &Hob);
  // Checked only after both calls, so a failing first call would still be followed by a second in
  // the log. Either failure ends the entry before InstallPpi.
  if (EFI_ERROR(First) || EFI_ERROR(Second)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return (*Services)->InstallPpi(Services, &kStandInList);
}

TEST(StartModuleTest, LogsTheCallsInOrderAndAnswersTheEntryStatus) {
  Foundation F;
  const EFI_PEI_FILE_HANDLE File = F.AddModuleFile(std::vector<std::uint8_t>(8, 1));
  EXPECT_EQ(StartModule(F, StandInEntry, File), EFI_SUCCESS);
  std::vector<std::string> Calls;
  for (const ServiceCall &Call : F.Log()) {
    Calls.push_back(Call.Text);
  }
  EXPECT_EQ(Calls, (std::vector<std::string>{"FfsFindSectionData type=0x19", "CreateHob type=0x0004 length=30",
                                             "CreateHob type=0x0004 length=24", "InstallPpi count=1"}));
  EXPECT_EQ(F.Log()[3].Which, Service::InstallPpi);
  EXPECT_EQ(F.ServicesPointerMismatches(), 0u);
}

TEST(FaultTest, CreateHobFailsFromTheChosenCallOn) {
  Foundation F;
  // Calls are counted from 1: with 2, the first CreateHob succeeds and the second fails.
  F.Fault().CreateHobFailFromCall = 2;
  const EFI_PEI_FILE_HANDLE File = F.AddModuleFile({});
  EXPECT_EQ(StartModule(F, StandInEntry, File), EFI_OUT_OF_RESOURCES);
  // The section lookup and two CreateHob calls, at indexes 0 to 2. The entry gave up before
  // InstallPpi, so there is no fourth.
  ASSERT_EQ(F.Log().size(), 3u);
  EXPECT_EQ(F.Log()[1].Status, EFI_SUCCESS);
  EXPECT_EQ(F.Log()[2].Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(F.Hobs().Walk().size(), 2u);  // the handoff HOB and the first one made
}

// The two error codes have the top bit set and install nothing. 0x00000002 lacks that bit, which
// makes it a warning: the PPI is installed all the same, and the entry hands the status on
// unchanged.
TEST(FaultTest, InstallPpiAnswersTheChosenStatus) {
  struct {
    EFI_STATUS Status;
    std::size_t Installed;
  } const Cases[] = {{EFI_DEVICE_ERROR, 0}, {EFI_OUT_OF_RESOURCES, 0}, {0x00000002u, 1}};
  for (const auto &Case : Cases) {
    Foundation F(FoundationOptions{.VariableService = false});
    F.Fault().InstallPpiStatus = Case.Status;
    EXPECT_EQ(StartModule(F, StandInEntry, F.AddModuleFile({})), Case.Status);
    EXPECT_EQ(F.Ppis().Installed().size(), Case.Installed);
  }
}

}  // namespace
}  // namespace cfgdb::sim
