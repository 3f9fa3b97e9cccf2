// What cfgdb answers, in its own words, to a command line that names no
// command, an unknown command or an unknown option: the fault, and the
// closest name when one is close enough to be a slip of the keyboard.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cfgdb::cli {

// The candidate nearest to Word by edit distance, when at most a third of
// Word's length (at least 1) away, or else a candidate Word begins; ""
// otherwise, and always for a one-letter option (-x).
std::string ClosestName(const std::string &Word, const std::vector<std::string> &Candidates);

// Looks at the words before `app` parses them. Answers false after writing
// a message on standard error when the command line names no command, an
// unknown one, or an option the command does not have.
bool KnownWords(const CLI::App &App, const std::vector<std::string> &Words);

}  // namespace cfgdb::cli
