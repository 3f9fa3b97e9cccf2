/*
 * Chains small helpers through CFGDB_TRY to check that a failure reaches the caller with its
 * message unchanged and that values pass on otherwise, for plain, void and move-only results.
 */
#include <cfgdb_host/error.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace cfgdb {
namespace {

ErrorOr<int> Half(int Value) {
  if (Value % 2 != 0) {
    return Error{std::to_string(Value) + " is odd"};
  }
  return Value / 2;
}

ErrorOr<int> Quarter(int Value) {
  const int Once = CFGDB_TRY(Half(Value));
  return CFGDB_TRY(Half(Once));
}

ErrorOr<void> RequireEven(int Value) {
  CFGDB_TRY(Half(Value));
  return {};
}

ErrorOr<std::unique_ptr<int>> Boxed(int Value) { return std::make_unique<int>(Value); }

ErrorOr<int> Unboxed(int Value) { return *CFGDB_TRY(Boxed(Value)); }

TEST(ErrorOr, TryPassesTheFirstFailureUpAndYieldsValuesOtherwise) {
  EXPECT_EQ(Quarter(12).Value(), 3);
  // 6 halves to 3, which is odd, so the second Half fails and names 3; with 5 the first Half fails
  // already.
  const ErrorOr<int> Odd = Quarter(6);
  ASSERT_TRUE(Odd.IsError());
  EXPECT_EQ(Odd.GetError().Message, "3 is odd");
  EXPECT_EQ(Quarter(5).GetError().Message, "5 is odd");
}

TEST(ErrorOr, VoidResultsCarryOnlyTheFailure) {
  EXPECT_FALSE(RequireEven(4).IsError());
  const ErrorOr<void> Odd = RequireEven(7);
  ASSERT_TRUE(Odd.IsError());
  EXPECT_EQ(Odd.GetError().Message, "7 is odd");
}

TEST(ErrorOr, MoveOnlyValuesPassThroughTry) { EXPECT_EQ(Unboxed(9).Value(), 9); }

}  // namespace
}  // namespace cfgdb
