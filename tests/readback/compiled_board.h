// A board compiled from TOML text for a test. A compile error fails the
// test with the compiler's message (which names the path) and the text,
// and the test goes on with an empty board.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cfgdb_readback/board.h"

namespace cfgdb::readback {

inline Board CompiledBoard(const std::string &Text, const std::string &Path) {
  ErrorOr<Board> Read = CompileBoard(Text, Path);
  EXPECT_FALSE(Read.IsError()) << (Read.IsError() ? Read.GetError().Message : "") << "\n" << Text;
  return Read.IsError() ? Board{} : Read.ReleaseValue();
}

}  // namespace cfgdb::readback
