// How cfgdb's options read their numbers, GUIDs and hex: with the script's
// own readers (cfgdb_script/text.h), so that an option and a script line
// take the same spellings, and with one wording for a refused number.
#pragma once

#include <cfgdb_script/text.h>

#include <string_view>

namespace cfgdb::cli {

inline script::Span SpanOf(std::string_view Text) { return {Text.data(), Text.size()}; }

// Reads a number of at most 32 bits into Value. Answers why Text is
// refused, as an option's message words it, or NULL when it is a number.
inline const char *ParseOptionNumber(std::string_view Text, UINT64 *Value) {
  switch (script::ParseNumber(SpanOf(Text), 32, Value)) {
    case script::NumberFault::NotANumber:
      return "not a number (decimal or 0x hex)";
    case script::NumberFault::OutOfRange:
      return "out of range (32 bits)";
    case script::NumberFault::None:
      break;
  }
  return nullptr;
}

}  // namespace cfgdb::cli
