// What a name is, for every tool that reads one: the source's token, space
// and GUID names, and the words of scripts, `cfgdb set` and `cfgdb run`'s
// options that stand for them. A name is a C identifier, as the macros of
// the consumer header are made from it; so it never begins with a digit, and
// a word that does is a number (decimal or 0x hex), never a name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cfgdb::image {

// Whether Word is written as a name: [A-Za-z_][A-Za-z0-9_]*.
bool IsNameWord(std::string_view Word);

// Whether Word is written as a number: it begins with a digit.
bool IsNumberWord(std::string_view Word);

// Text as a TOML basic string: quotes and backslashes escaped, control
// bytes as \uXXXX. Messages quote a source's text so, as it could be
// written, and no byte of it reaches a terminal raw.
std::string Quoted(std::string_view Text);

// Why Name cannot name a token, space or GUID, or nothing when it can.
std::optional<std::string> NameFault(std::string_view Name);

// Name with its letters in lower case: two names that give the same key
// would give the same header macro.
std::string NameKey(std::string_view Name);

}  // namespace cfgdb::image
