// One finding about a database image, and its one-line form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cfgdb::check {

// An error: the image breaks a rule the module relies on, so what it does
// with the image is not defined. A warning: the image is valid and the
// module serves it as defined, but it holds bytes no call can reach or
// bytes that two values share (docs/check.md lists which is which).
enum class Severity { Error, Warning };

struct Violation {
  std::optional<std::uint32_t> Token;  // the token number it concerns, if any
  std::string Field;                   // the field, as the format names it
  std::uint64_t Offset = 0;            // database offset of that field
  std::string What;                    // what is wrong, in words
  Severity Level = Severity::Error;
};

// "token 3, SkuListOffset at 0x0000004C: ..." or "image, ImageLength at 0x00000014: ...".
std::string FormatViolation(const Violation &Found);
// The same line marked with its severity: "error: token 3, ..." or "warning: ...".
std::string FormatFinding(const Violation &Found);

}  // namespace cfgdb::check
