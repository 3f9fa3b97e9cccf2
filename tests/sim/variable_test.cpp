// GetVariable's contract, which the module's two-call read depends on.
#include <cfgdb/pi_variable.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/foundation.h"

namespace cfgdb::sim {
namespace {

// The two vendors differ only in the last byte, so a comparison that stops short of the full GUID
// would fail the OtherVendor case.
const EFI_GUID kVendor = {0x1234ABCD, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kOtherVendor = {0x1234ABCD, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 9}};
const std::vector<std::uint8_t> kSix = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

// One GetVariable call: what goes in, and what status, size and buffer content must come out.
struct GetCase {
  std::string Name;
  const char16_t *VariableName;
  const EFI_GUID *Guid;
  UINTN SizeIn;
  bool WithBuffer;
  EFI_STATUS Status;
  // The size after the call. It is the variable's size on success or when the buffer is too small,
  // and stays as passed in when nothing is found: NamePrefixIsNotTheName goes in with 8 and comes
  // out with 8.
  UINTN SizeOut;
  std::vector<std::uint8_t> Data;  // what the buffer holds afterwards
};

// Without this, a failing case would be printed as raw bytes.
void PrintTo(const GetCase &Case, std::ostream *Out) { *Out << Case.Name; }

class GetVariableContract : public ::testing::TestWithParam<GetCase> {};

TEST_P(GetVariableContract, Answers) {
  const GetCase &Case = GetParam();
  Foundation F;
  // Six gets its attributes explicitly, and Empty takes the default that the check below expects
  // as 0x7. The names are given once as narrow and once as UTF-16 text, and both are looked up as
  // UTF-16.
  F.Variables().Set(kVendor, "Six", kSix, 0x3);
  F.Variables().Set(kVendor, u"Empty", {});
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI *Ppi = F.VariablePpi();

  // The name is copied one byte off alignment, as names lie in the string pool.
  std::vector<std::uint8_t> NameBytes(1);
  // Writes each character low byte first, after the one padding byte. "Six" becomes 1 + 6 + 2 = 9
  // bytes once the terminator, which the loop leaves out, is added.
  for (const char16_t *At = Case.VariableName; *At != 0; ++At) {
    NameBytes.push_back(static_cast<std::uint8_t>(*At));
    NameBytes.push_back(static_cast<std::uint8_t>(*At >> 8));
  }
  NameBytes.insert(NameBytes.end(), {0, 0});
  // Taken after the last insertion, since a growing vector may move its bytes.
  const auto *Name = reinterpret_cast<const CHAR16 *>(NameBytes.data() + 1);

  std::vector<std::uint8_t> Buffer(8, 0xCC);
  UINTN Size = Case.SizeIn;
  UINT32 Attributes = 0xFFFFFFFF;
  EXPECT_EQ(Ppi->GetVariable(Ppi, Name, Case.Guid, &Attributes, &Size, Case.WithBuffer ? Buffer.data() : nullptr),
            Case.Status);
  EXPECT_EQ(Size, Case.SizeOut);
  std::vector<std::uint8_t> Expected = Case.Data;
  // Padding with the same 0xCC that fills the buffer checks the untouched bytes too. ExactBuffer
  // expects the six data bytes and then two of 0xCC, and a refused call expects eight of 0xCC.
  Expected.resize(8, 0xCC);
  EXPECT_EQ(Buffer, Expected);
  // The attributes are also delivered with a too small buffer, so a size query already learns
  // them. For the other statuses they are left unchecked.
  if (Case.Status == EFI_SUCCESS || Case.Status == EFI_BUFFER_TOO_SMALL) {
    EXPECT_EQ(Attributes, std::string_view(Case.Name).starts_with("Empty") ? 0x7u : 0x3u);
  }
  // Refused calls count as well.
  EXPECT_EQ(F.GetVariableCalls(), 1u);
  EXPECT_EQ(F.VariableThisMismatches(), 0u);
}

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. A name that begins with "Empty" also selects the expected attributes.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetVariableContract,
    ::testing::Values(
        GetCase{"SizeQuery", u"Six", &kVendor, 0, false, EFI_BUFFER_TOO_SMALL, 6, {}},
        GetCase{"BufferOneShort", u"Six", &kVendor, 5, true, EFI_BUFFER_TOO_SMALL, 6, {}},
        GetCase{"ExactBuffer", u"Six", &kVendor, 6, true, EFI_SUCCESS, 6, kSix},
        GetCase{"LargerBuffer", u"Six", &kVendor, 8, true, EFI_SUCCESS, 6, kSix},
        GetCase{"EmptyWithoutBuffer", u"Empty", &kVendor, 0, false, EFI_SUCCESS, 0, {}},
        GetCase{"EmptyWithBuffer", u"Empty", &kVendor, 8, true, EFI_SUCCESS, 0, {}},
        GetCase{"MissingName", u"Seven", &kVendor, 0, false, EFI_NOT_FOUND, 0, {}},
        GetCase{"NamePrefixIsNotTheName", u"Si", &kVendor, 8, true, EFI_NOT_FOUND, 8, {}},
        GetCase{"OtherVendor", u"Six", &kOtherVendor, 0, false, EFI_NOT_FOUND, 0, {}},
        GetCase{"NullGuid", u"Six", nullptr, 0, false, EFI_INVALID_PARAMETER, 0, {}}),
    [](const ::testing::TestParamInfo<GetCase> &Info) { return Info.param.Name; });

TEST(GetVariableTest, NullNameOrSizeIsInvalidAndAttributesMayBeNull) {
  Foundation F;
  F.Variables().Set(kVendor, "Six", kSix);
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI *Ppi = F.VariablePpi();
  UINTN Size = 0;
  EXPECT_EQ(Ppi->GetVariable(Ppi, nullptr, &kVendor, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ppi->GetVariable(Ppi, reinterpret_cast<const CHAR16 *>(u"Six"), &kVendor, nullptr, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  std::uint8_t Buffer[6];
  Size = sizeof Buffer;
  EXPECT_EQ(Ppi->GetVariable(Ppi, reinterpret_cast<const CHAR16 *>(u"Six"), &kVendor, nullptr, &Size, Buffer),
            EFI_SUCCESS);
  // Both invalid calls are included.
  EXPECT_EQ(F.GetVariableCalls(), 3u);
}

// Narrow and UTF-16 names reach the same entry, so the second Set replaces the value and the size
// stays 1. The vendor is part of the key: deleting under the other one removes nothing and answers
// false.
TEST(GetVariableTest, SetReplacesAndDeleteRemovesByEitherName) {
  Foundation F;
  VariableStore &Store = F.Variables();
  Store.Set(kVendor, "Name", kSix);
  Store.Set(kVendor, u"Name", std::vector<std::uint8_t>{9});
  ASSERT_NE(Store.Find(kVendor, u"Name"), nullptr);
  EXPECT_EQ(*Store.Find(kVendor, u"Name"), std::vector<std::uint8_t>{9});
  EXPECT_EQ(Store.Size(), 1u);
  EXPECT_FALSE(Store.Delete(kOtherVendor, "Name"));
  EXPECT_TRUE(Store.Delete(kVendor, "Name"));
  EXPECT_EQ(Store.Find(kVendor, u"Name"), nullptr);
}

TEST(GetVariableTest, AFailingReadFaultHitsOnlyCallsWithABuffer) {
  Foundation F;
  F.Variables().Set(kVendor, "Six", kSix);
  F.Fault().GetVariableReadStatus = EFI_DEVICE_ERROR;
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI *Ppi = F.VariablePpi();
  const auto *Name = reinterpret_cast<const CHAR16 *>(u"Six");
  UINTN Size = 0;
  // Has to come first, because it sets Size to 6. The next call then has a buffer that is large
  // enough, and only the fault can make it fail.
  EXPECT_EQ(Ppi->GetVariable(Ppi, Name, &kVendor, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<std::uint8_t> Buffer(6, 0xCC);
  EXPECT_EQ(Ppi->GetVariable(Ppi, Name, &kVendor, nullptr, &Size, Buffer.data()), EFI_DEVICE_ERROR);
  // A failed read must leave the buffer as it was.
  EXPECT_EQ(Buffer, std::vector<std::uint8_t>(6, 0xCC));
}

}  // namespace
}  // namespace cfgdb::sim
