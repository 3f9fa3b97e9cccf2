/*
 * Screens the words of a command line before CLI11 parses them, so that a mistyped command or
 * option gets a message with a suggested name. KnownWords first walks the program's own options,
 * then looks up the command, and hands the words after it to KnownOptions. Both look names up in
 * the CLI::App, so the commands and their options must be registered before the call. A failed
 * lookup goes through ClosestName, which ranks the candidates by EditDistance and then falls back
 * to prefixes. Nothing is stored between calls; the outcome is the returned bool and the text on
 * standard error.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace cfgdb::cli {
namespace {

std::size_t EditDistance(const std::string &From, const std::string &To) {
  std::vector<std::size_t> Row(To.size() + 1);
  std::iota(Row.begin(), Row.end(), std::size_t{0});
  for (std::size_t I = 1; I <= From.size(); ++I) {
    // Diagonal keeps the previous row's value at J - 1, which the loop below has overwritten by
    // the time it is needed.
    std::size_t Diagonal = Row[0];
    Row[0] = I;
    for (std::size_t J = 1; J <= To.size(); ++J) {
      const std::size_t Above = Row[J];
      Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + (From[I - 1] == To[J - 1] ? 0 : 1)});
      Diagonal = Above;
    }
  }
  return Row[To.size()];
}

std::vector<std::string> CommandNames(const CLI::App &App) {
  std::vector<std::string> Names;
  // The filter that accepts everything matters: without one, CLI11 lists only the subcommands it
  // has already parsed.
  for (const CLI::App *Command : App.get_subcommands([](const CLI::App *) { return true; })) {
    Names.push_back(Command->get_name());
  }
  return Names;
}

// Every long and short name of Command's options, with their dashes.
std::vector<std::string> OptionNames(const CLI::App &Command) {
  std::vector<std::string> Names;
  for (const CLI::Option *Option : Command.get_options()) {
    for (const std::string &Long : Option->get_lnames()) {
      Names.push_back("--" + Long);
    }
    for (const std::string &Short : Option->get_snames()) {
      Names.push_back("-" + Short);
    }
  }
  return Names;
}

// Continues a line the caller has begun and will end, hence the leading space and no newline.
void Suggest(const std::string &Closest) {
  if (!Closest.empty()) {
    std::fprintf(stderr, " (did you mean '%s'?)", Closest.c_str());
  }
}

// The first character is not looked at, because the caller has already found it to be '-'. "-5" is
// a number; "-" and "-0x10" are not.
bool IsNumber(const std::string &Word) {
  return Word.size() > 1 && Word.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Checks the option words of one command; Words[Start] is the first after its name.
bool KnownOptions(const CLI::App &Command, const std::string &Who, const std::vector<std::string> &Words,
                  std::size_t Start) {
  for (std::size_t Index = Start; Index < Words.size(); ++Index) {
    const std::string &Word = Words[Index];
    // After "--" the parser takes every word as positional, so nothing further can be an unknown
    // option.
    if (Word == "--") {
      return true;
    }
    // Positional words are passed over, and so are a lone "-", which means a standard stream, and
    // negative numbers.
    if (Word.size() < 2 || Word[0] != '-' || IsNumber(Word)) {
      continue;
    }
    const bool Long = Word[1] == '-';
    const std::size_t Equals = Word.find('=');
    // "--output=x.bin" is looked up as "--output" and "-ox.bin" as "-o". Without '=', Equals is
    // npos and substr keeps the whole word.
    const std::string Name = Long ? Word.substr(0, Equals) : Word.substr(0, 2);
    const CLI::Option *Option = Command.get_option_no_throw(Name);
    if (Option == nullptr) {
      std::fprintf(stderr, "%s: unknown option '%s'", Who.c_str(), Name.c_str());
      Suggest(ClosestName(Name, OptionNames(Command)));
      std::fprintf(stderr, "; %s --help lists the options\n", Who.c_str());
      return false;
    }
    // An option that takes a value in the next word: skip that word.
    const bool ValueAttached = Long ? Equals != std::string::npos : Word.size() > 2;
    // A flag takes no value, so the next word is examined in its own right.
    if (Option->get_type_size_max() <= 0) {
      continue;
    }
    // Index moves onto the value and the loop then steps past it, so a value that begins with '-'
    // is not taken for an option.
    if (!ValueAttached) {
      ++Index;
    }
    // An empty value (an unset variable in a script) is no file and no
    // value; taken as given, it would read as an option left out.
    const bool Empty =
        ValueAttached ? (Long ? Equals + 1 == Word.size() : false) : Index < Words.size() && Words[Index].empty();
    // "--output=" has its '=' at 8 and a size of 9, so it is empty. A value missing at the end of
    // the line is not caught here: Index is then past the last word and Empty is false.
    if (Empty) {
      std::fprintf(stderr, "%s: %s '': an empty value; %s --help lists the options\n", Who.c_str(), Name.c_str(),
                   Who.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ClosestName(const std::string &Word, const std::vector<std::string> &Candidates) {
  std::string Best;
  if (Word.size() <= 2 && Word[0] == '-') {
    return Best;  // a one-letter option is not a slip of any other
  }
  // The limit is one above the largest distance accepted, as the test below is strict: a 7-letter
  // word gives 7 / 3 + 1 = 3 and accepts up to 2. Among equally close candidates the first one
  // stays.
  std::size_t BestDistance = std::max<std::size_t>(1, Word.size() / 3) + 1;
  for (const std::string &Candidate : Candidates) {
    const std::size_t Distance = EditDistance(Word, Candidate);
    if (Distance < BestDistance) {
      Best = Candidate;
      BestDistance = Distance;
    }
  }
  // Catches abbreviations too far off for the distance limit: "comp" is 3 edits from "compile"
  // with only 1 allowed, but begins it.
  if (Best.empty()) {
    for (const std::string &Candidate : Candidates) {
      if (Candidate.rfind(Word, 0) == 0) {
        return Candidate;
      }
    }
  }
  return Best;
}

bool KnownWords(const CLI::App &App, const std::vector<std::string> &Words) {
  const std::vector<std::string> Commands = CommandNames(App);
  std::string List;
  for (const std::string &Name : Commands) {
    List += (List.empty() ? "" : ", ") + Name;
  }
  // The program's own options come before the command.
  std::size_t Index = 0;
  // Each word is looked up whole here, with no split at '=' and no value word skipped, unlike in
  // KnownOptions.
  while (Index < Words.size() && Words[Index].size() > 1 && Words[Index][0] == '-') {
    if (App.get_option_no_throw(Words[Index]) == nullptr) {
      std::fprintf(stderr, "cfgdb: unknown option '%s'", Words[Index].c_str());
      Suggest(ClosestName(Words[Index], OptionNames(App)));
      std::fprintf(stderr, "; cfgdb --help lists the options\n");
      return false;
    }
    ++Index;
  }
  // The words ran out before a command: with Index at 0 the command line was empty.
  if (Index == Words.size()) {
    if (Index != 0) {
      return true;  // --help or --version alone
    }
    std::fprintf(stderr, "cfgdb: name a command: %s (cfgdb --help says what each does)\n", List.c_str());
    return false;
  }
  const std::string &Name = Words[Index];
  if (std::find(Commands.begin(), Commands.end(), Name) == Commands.end()) {
    std::fprintf(stderr, "cfgdb: unknown command '%s'", Name.c_str());
    Suggest(ClosestName(Name, Commands));
    std::fprintf(stderr, "; the commands are %s (cfgdb --help)\n", List.c_str());
    return false;
  }
  // Name was found among the commands above, so this lookup succeeds.
  return KnownOptions(*App.get_subcommand(Name), "cfgdb " + Name, Words, Index + 1);
}

}  // namespace cfgdb::cli
