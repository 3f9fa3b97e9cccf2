// The name pass: the names of an image source in `cfgdb run`, a pass over
// the script and the option values that puts numbers and GUIDs in place of
// token and space names before anything parses them, so the player and the
// transcript see only what they always saw. The script is read through the
// parser's own line and word reader and its operations table, and each line
// stays on its line, so every message still names the right line.
#pragma once

#include <string>
#include <vector>

#include "board.h"

namespace cfgdb::readback {

// The script with names replaced: a space name where a GUID goes, a token
// name where a token number goes (its local number, or with a GUID its
// external number in that space). ScriptName labels messages
// ("SCRIPT:LINE: ...").
ErrorOr<std::string> NameScript(const Board &Named, const std::string &Script, const std::string &ScriptName);

// --var GUID:NAME=HEX with a space name for the GUID.
ErrorOr<std::vector<std::string>> NameVariables(const Board &Named, const std::vector<std::string> &Variables);

// --fixed ADDR=HEX with a fixed-address token's name for ADDR.
ErrorOr<std::vector<std::string>> NameFixed(const Board &Named, const std::vector<std::string> &Fixed);

// --var-token NAME=VALUE as --var GUID:NAME=HEX values: each token's value
// placed at its ValueOffset in its variable, tokens of one variable merged
// into one.
ErrorOr<std::vector<std::string>> VariablesOfTokens(const Board &Named, const std::vector<std::string> &Tokens);

}  // namespace cfgdb::readback
