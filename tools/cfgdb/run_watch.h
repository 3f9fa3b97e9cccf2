// What `cfgdb run` checks before each script line plays: the line playing,
// for the fault report, and for a typed getter on a fixed-address token,
// that every byte the read touches was placed with --fixed. A read of an
// unfilled byte would answer whatever the page holds (or fault), so the run
// stops there instead, naming the token, the read and the first unfilled
// byte.
#pragma once

#include <cfgdb_imagecheck/image_view.h>
#include <cfgdb_script/script.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/fixed_memory.h"

namespace cfgdb::cli {

// Why a typed read of Read.Width bytes through the working database that
// Db views would touch a fixed-address byte that Fixed does not hold, or
// none. The token is decoded as the module would, from the working database
// and its current SKU id as it is now (SetSku changes it), every read
// bounded.
std::optional<std::string> UnfilledFixedRead(const check::ImageView &Db, const sim::FixedMemory &Fixed,
                                             const CFGDB_SCRIPT_READ &Read);

class RunWatch {
 public:
  RunWatch(const sim::FixedMemory &Fixed, const char *ScriptName) : Fixed_(Fixed), ScriptName_(ScriptName) {}

  // Adds the watch to Host; Db is the working database, or empty.
  void Attach(CFGDB_SCRIPT_HOST *Host, std::span<const std::uint8_t> Db);

  // The line that plays now (0 before the first).
  const volatile UINT32 *Line() const { return &Line_; }
  // Why the play was stopped, "NAME:LINE: ..."; empty while it was not.
  const std::string &StopMessage() const { return StopMessage_; }

 private:
  static BOOLEAN BeforeLine(VOID *Context, UINT32 Line, const CFGDB_SCRIPT_READ *Read);

  const sim::FixedMemory &Fixed_;
  const char *ScriptName_;
  // Tables and descriptors never change during play; only the current SKU
  // id does, and it is read from the bytes at each line.
  std::optional<check::ImageView> Db_;
  volatile UINT32 Line_ = 0;
  std::string StopMessage_;
};

}  // namespace cfgdb::cli
