/*
 * Turns a violation into one line of text, with or without its severity in front.
 */
#include "cfgdb_imagecheck/violation.h"

#include <cinttypes>
#include <cstdio>

namespace cfgdb::check {

std::string FormatViolation(const Violation &Found) {
  // Room for "0x", up to 16 hex digits and the terminator, 19 characters.
  char Offset[24];
  std::snprintf(Offset, sizeof(Offset), "0x%08" PRIX64, Found.Offset);
  const std::string Where = Found.Token ? "token " + std::to_string(*Found.Token) : std::string("image");
  return Where + ", " + Found.Field + " at " + Offset + ": " + Found.What;
}

std::string FormatFinding(const Violation &Found) {
  return (Found.Level == Severity::Error ? "error: " : "warning: ") + FormatViolation(Found);
}

}  // namespace cfgdb::check
