// Names and number words (names.h).
#include "names.h"

#include <algorithm>

#include <fmt/format.h>

namespace cfgdb::image {

namespace {

// Sorts words into names and numbers, explains why a name is refused, quotes text for messages and
// folds names for comparison. NameFault tests in order for an empty name, a bad shape and a C
// keyword, and returns the first reason found, with the offending text passed through Quoted.
// Letters and digits are tested by plain ASCII ranges, so the locale has no say and an accented
// letter is no letter. No state is kept between calls.
bool IsLetter(char Here) { return (Here >= 'A' && Here <= 'Z') || (Here >= 'a' && Here <= 'z') || Here == '_'; }
bool IsDigit(char Here) { return Here >= '0' && Here <= '9'; }

// The keywords of C up to C23: a name the header would turn into a macro
// is still refused as one, so that a name reads the same in C as in the source.
constexpr std::string_view kKeywords[] = {
    "alignas",
    "alignof",
    "auto",
    "bool",
    "break",
    "case",
    "char",
    "const",
    "constexpr",
    "continue",
    "default",
    "do",
    "double",
    "else",
    "enum",
    "extern",
    "false",
    "float",
    "for",
    "goto",
    "if",
    "inline",
    "int",
    "long",
    "nullptr",
    "register",
    "restrict",
    "return",
    "short",
    "signed",
    "sizeof",
    "static",
    "static_assert",
    "struct",
    "switch",
    "thread_local",
    "true",
    "typedef",
    "typeof",
    "typeof_unqual",
    "union",
    "unsigned",
    "void",
    "volatile",
    "while",
    "_Alignas",
    "_Alignof",
    "_Atomic",
    "_BitInt",
    "_Bool",
    "_Complex",
    "_Decimal128",
    "_Decimal32",
    "_Decimal64",
    "_Generic",
    "_Imaginary",
    "_Noreturn",
    "_Static_assert",
    "_Thread_local",
};

}  // namespace

// The empty test comes first, as Word[0] must exist before it is read. "a1" passes; "1a" fails on
// its first character.
bool IsNameWord(std::string_view Word) {
  return !Word.empty() && IsLetter(Word[0]) &&
         std::all_of(Word.begin(), Word.end(), [](char Here) { return IsLetter(Here) || IsDigit(Here); });
}

// Looks at the first character alone, so "12ab" counts too; it does not promise that the word
// parses.
bool IsNumberWord(std::string_view Word) { return !Word.empty() && IsDigit(Word[0]); }

std::string Quoted(std::string_view Text) {
  std::string Out = "\"";
  for (const char Each : Text) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the test below 0x20;
    // the cast keeps bytes from 0x80 up out of the escapes.
    const auto Byte = static_cast<unsigned char>(Each);
    if (Each == '"' || Each == '\\') {
      Out += '\\';
      Out += Each;
    } else if (Byte < 0x20 || Byte == 0x7F) {
      Out += fmt::format("\\u{:04X}", Byte);
    } else {
      Out += Each;
    }
  }
  return Out + '"';
}

std::optional<std::string> NameFault(std::string_view Name) {
  if (Name.empty()) return std::string("a name is not empty");
  if (!IsNameWord(Name)) {
    return fmt::format("{} is no C identifier: a name is a letter or _ followed by letters, digits and _",
                       Quoted(Name));
  }
  // The match is exact in case: "int" is refused, "Int" is not.
  if (std::find(std::begin(kKeywords), std::end(kKeywords), Name) != std::end(kKeywords)) {
    return fmt::format("{} is a C keyword", Quoted(Name));
  }
  return std::nullopt;
}

std::string NameKey(std::string_view Name) {
  std::string Key(Name);
  for (char &Here : Key) {
    // Digits and underscores stay as they are: "Foo_1" and "FOO_1" both give "foo_1".
    if (Here >= 'A' && Here <= 'Z') Here = static_cast<char>(Here - 'A' + 'a');
  }
  return Key;
}

}  // namespace cfgdb::image
