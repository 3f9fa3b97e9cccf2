// The GoogleTest fixtures for module tests: a fresh foundation per test,
// with ModuleRun's members (Options, Layout, Sim, Start, Extended,
// Standard, Database, CallbackTable, SetCallbackSlot...) at hand.
//
//   TEST_F(StartedModule, ReadsBack) {
//     Sim().Variables().Set(Guid, "Name", Bytes);   // before the start
//     ASSERT_EQ(Start(Image), EFI_SUCCESS);
//     EXPECT_EQ(Extended()->GetLocal32(1), 7u);
//   }
#pragma once

#include <gtest/gtest.h>

#include "module_run.h"

namespace cfgdb::test {

class StartedModule : public ::testing::Test, public ModuleRun {
 protected:
  void TearDown() override { Reset(); }
};

// The same for parameterised tests (TEST_P).
template <class Param>
class StartedModuleWithParam : public ::testing::TestWithParam<Param>, public ModuleRun {
 protected:
  void TearDown() override { Reset(); }
};

}  // namespace cfgdb::test
