// The TOML reader's nesting limit: a source nested past it is refused at
// the place where the limit is passed, before the parser recurses, whether
// the depth comes from table headers, dotted keys, arrays or inline tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagebuilder/image_source.h"
#include "imagebuilder/toml_parser.h"

namespace cfgdb::image {
namespace {

std::string Repeat(const std::string &Piece, std::size_t Times) {
  std::string Text;
  for (std::size_t K = 0; K < Times; ++K) Text += Piece;
  return Text;
}

// Parts "a.a.a..." of a dotted key.
std::string Dotted(std::size_t Parts) { return "a" + Repeat(".a", Parts - 1); }

TEST(TomlNesting, DeepSourcesAreRefusedWhereTheLimitIsPassed) {
  const struct {
    const char *What;
    std::string Source;
    const char *Place;
  } Cases[] = {
      // Each part of a header or a key is one level: the 65th starts at the 64th dot.
      {"a table header of 150000 parts", "[" + Dotted(150000) + "]\n", "deep.toml:1:129:"},
      {"an array-of-tables header", "[[" + Dotted(100) + "]]\n", "deep.toml:1:128:"},
      {"a dotted key under a header", "[header]\n" + Dotted(100000) + " = 1\n", "deep.toml:2:126:"},
      {"arrays", "[header]\nskus = " + Repeat("[", 100000) + "\n", "deep.toml:2:70:"},
      {"inline tables", "x = " + Repeat("{ y = ", 100000) + "1\n", "deep.toml:1:387:"},
      {"arrays of inline tables after a string holding brackets",
       "s = \"[[[[{{{{\"\nx = " + Repeat("[{y=", 1000) + "\n", "deep.toml:2:132:"},
  };
  for (const auto &Case : Cases) {
    const ErrorOr<Image> Compiled = CompileSource(Case.Source, "deep.toml");
    ASSERT_TRUE(Compiled.IsError()) << Case.What;
    EXPECT_EQ(Compiled.GetError().Message,
              std::string(Case.Place) +
                  " nested more than 64 levels deep (table-header and dotted-key parts, arrays and inline tables "
                  "count alike)")
        << Case.What;
  }
}

TEST(TomlNesting, SixtyFourLevelsAndLookAlikesInStringsParse) {
  const std::string Sources[] = {
      "[" + Dotted(64) + "]\n",
      "[" + Dotted(32) + "]\n" + Dotted(32) + " = 1\n",
      "x = " + Repeat("[", 63) + Repeat("]", 63) + "\n",
      "x = " + Repeat("{ y = ", 63) + "1" + Repeat(" }", 63) + "\n",
      // Brackets, dots and quotes inside strings and comments are no nesting.
      "a = \"" + Repeat("[{.", 100) + "\"\nb = '" + Repeat("[", 100) + "' # " + Repeat("[", 100) + "\nc = \"\"\"\n" +
          Repeat("[\\\"\"\"\n", 100) + "\"\"\"\nd = '''" + Repeat("{'", 100) + "'''\n\"" + Repeat("a.", 100) +
          "\" = [1.5, 2.5, { e = 1 }, [], {}]\n",
  };
  for (const std::string &Source : Sources) {
    const ErrorOr<toml::table> Parsed = ParseToml(Source, "deep.toml");
    EXPECT_FALSE(Parsed.IsError()) << Source.substr(0, 200) << ": " << Parsed.GetError().Message;
  }
}

// A text that ends inside a string, an escape or a header is the parser's
// fault to report; the scan stops at the end (the sanitizer build watches).
TEST(TomlNesting, TextsEndingInsideAStringAreParseErrors) {
  for (const std::string Text : {"a = \"\\", "a = \"\"\"\\", "a = '''x", "[a.\"b", "a = [\"x\\"}) {
    const std::vector<char> Exact(Text.begin(), Text.end());  // no terminator after the text
    const ErrorOr<toml::table> Parsed = ParseToml(std::string_view(Exact.data(), Exact.size()), "end.toml");
    ASSERT_TRUE(Parsed.IsError()) << Text;
    EXPECT_EQ(Parsed.GetError().Message.rfind("end.toml:1:", 0), 0u) << Parsed.GetError().Message;
  }
}

}  // namespace
}  // namespace cfgdb::image
