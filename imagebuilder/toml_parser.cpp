// The way in to toml++: the text's nesting is measured first, by a scan that
// knows just enough TOML to tell keys from values, and only a text within
// the limit reaches the parser.
#include "toml_parser.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

namespace cfgdb::image {

namespace {

// Where the scan stands: a byte offset, and the line and column (counted
// in characters, as the parser counts them) of the byte there.
class Cursor {
 public:
  explicit Cursor(std::string_view Text) : Text_(Text) {}

  bool Done() const { return At_ >= Text_.size(); }
  char Peek(std::size_t Ahead = 0) const { return At_ + Ahead < Text_.size() ? Text_[At_ + Ahead] : '\0'; }
  std::size_t Line() const { return Line_; }
  std::size_t Column() const { return Column_; }

  void Step() {
    if (Done()) return;
    const char Here = Text_[At_++];
    if (Here == '\n') {
      ++Line_;
      Column_ = 1;
    } else if (Done() || (static_cast<unsigned char>(Text_[At_]) & 0xC0) != 0x80) {
      ++Column_;  // a UTF-8 continuation byte belongs to the character before it
    }
  }
  void Step(unsigned Count) {
    for (unsigned K = 0; K < Count; ++K) Step();
  }

 private:
  std::string_view Text_;
  std::size_t At_ = 0, Line_ = 1, Column_ = 1;
};

bool IsQuote(char Here) { return Here == '"' || Here == '\''; }

// Steps over the string that starts at the cursor: basic or literal, on one
// line or several. An unclosed string ends at its line's end (or the
// text's), where the parser will refuse it.
void SkipString(Cursor &At) {
  const char Quote = At.Peek();
  const bool Escapes = Quote == '"';
  if (At.Peek(1) == Quote && At.Peek(2) == Quote) {
    At.Step(3);
    while (!At.Done()) {
      if (Escapes && At.Peek() == '\\') {
        At.Step(2);
      } else if (At.Peek() == Quote && At.Peek(1) == Quote && At.Peek(2) == Quote) {
        At.Step(3);
        while (At.Peek() == Quote) At.Step();  // up to two quotes may end the content
        return;
      } else {
        At.Step();
      }
    }
    return;
  }
  At.Step();
  while (!At.Done() && At.Peek() != '\n') {
    if (Escapes && At.Peek() == '\\') {
      At.Step();
      if (At.Peek() != '\n') At.Step();
    } else if (At.Peek() == Quote) {
      At.Step();
      return;
    } else {
      At.Step();
    }
  }
}

struct TooDeep {
  std::size_t Line = 0, Column = 0;
};

// The place of the first value nested deeper than kMaxTomlNesting. A value
// counts one level per table-header part, per dotted-key part, per array and
// per inline table it sits in: `[a.b]` then `c.d = [1]` puts the 1 at level
// 5. What is not TOML is passed over; the parser reports it.
std::optional<TooDeep> FirstTooDeep(std::string_view Text) {
  enum class Expect { Key, Value, AfterValue };
  struct Open {
    char Bracket;    // '[' or '{'
    unsigned Level;  // the array's or inline table's own level
  };
  std::vector<Open> Stack;
  Cursor At(Text);
  unsigned Table = 0;  // the level of the last [table] header
  unsigned Parts = 1;  // parts of the key being read
  unsigned Level = 0;  // the level of the value expected
  Expect Mode = Expect::Key;
  bool LineStart = true;
  auto Deeper = [&](unsigned Depth) -> std::optional<TooDeep> {
    if (Depth <= kMaxTomlNesting) return std::nullopt;
    return TooDeep{At.Line(), At.Column()};
  };
  auto Base = [&] { return Stack.empty() ? Table : Stack.back().Level; };
  // After a ',' or a closing bracket: what the innermost open bracket expects next.
  auto Next = [&] {
    if (!Stack.empty() && Stack.back().Bracket == '{') {
      Mode = Expect::Key;
      Parts = 1;
    } else if (!Stack.empty()) {
      Mode = Expect::Value;
      Level = Stack.back().Level + 1;
    }
  };
  while (!At.Done()) {
    const char Here = At.Peek();
    if (Here == '#') {
      while (!At.Done() && At.Peek() != '\n') At.Step();
      continue;
    }
    if (Here == '\n') {
      At.Step();
      if (Stack.empty()) {
        Mode = Expect::Key;
        Parts = 1;
        LineStart = true;
      }
      continue;
    }
    if (Here == ' ' || Here == '\t' || Here == '\r') {
      At.Step();
      continue;
    }
    if (Mode == Expect::Key && Stack.empty() && LineStart && Here == '[') {
      // A [table] or [[array.of.tables]] header; the array's element is one level deeper.
      const bool ArrayOfTables = At.Peek(1) == '[';
      At.Step(ArrayOfTables ? 2 : 1);
      Table = ArrayOfTables ? 2 : 1;
      while (!At.Done() && At.Peek() != ']' && At.Peek() != '\n') {
        if (IsQuote(At.Peek())) {
          SkipString(At);
        } else {
          if (At.Peek() == '.') {
            if (auto Found = Deeper(++Table)) return Found;
          }
          At.Step();
        }
      }
      if (auto Found = Deeper(Table)) return Found;
      Mode = Expect::AfterValue;
      LineStart = false;
      continue;
    }
    LineStart = false;
    if (IsQuote(Here)) {
      SkipString(At);
      if (Mode == Expect::Value) Mode = Expect::AfterValue;
      continue;
    }
    const bool Closes =
        (Here == ']' || Here == '}') && !Stack.empty() && Stack.back().Bracket == (Here == ']' ? '[' : '{');
    if (Mode == Expect::Key) {
      if (Here == '.') {
        ++Parts;
        if (auto Found = Deeper(Base() + Parts)) return Found;
      } else if (Here == '=') {
        Level = Base() + Parts;
        if (auto Found = Deeper(Level)) return Found;
        Mode = Expect::Value;
      } else if (Closes) {
        Stack.pop_back();  // `{}`, or a trailing comma before the brace
        Mode = Expect::AfterValue;
      }
    } else if (Here == ',') {
      Next();
    } else if (Closes) {
      Stack.pop_back();
      Mode = Expect::AfterValue;
    } else if (Mode == Expect::Value && (Here == '[' || Here == '{')) {
      Stack.push_back({Here, Level});
      if (Here == '[') {
        Level += 1;
        if (auto Found = Deeper(Level)) return Found;
      } else {
        Mode = Expect::Key;
        Parts = 1;
      }
    }
    At.Step();
  }
  return std::nullopt;
}

}  // namespace

ErrorOr<toml::table> ParseToml(std::string_view Text, std::string_view FileName) {
  if (const std::optional<TooDeep> Found = FirstTooDeep(Text)) {
    return Error{
        fmt::format("{}:{}:{}: nested more than {} levels deep (table-header and dotted-key parts, arrays "
                    "and inline tables count alike)",
                    FileName, Found->Line, Found->Column, kMaxTomlNesting)};
  }
  try {
    return toml::parse(Text, FileName);
  } catch (const toml::parse_error &ParseError) {
    // TOML integers are signed 64-bit; a source writes a larger one as text.
    const std::string_view Why = ParseError.description();
    const bool TooWide = Why.find("is not representable in 64 bits") != std::string_view::npos;
    return Error{fmt::format("{}:{}:{}: {}{}", FileName, ParseError.source().begin.line,
                             ParseError.source().begin.column, Why,
                             TooWide ? " (a TOML integer is signed; write a larger value as a string, such as "
                                       "\"0xFFFFFFFFFFFFFFFF\")"
                                     : "")};
  }
}

}  // namespace cfgdb::image
