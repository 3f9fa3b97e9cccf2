// The checker's parts, one file per concern: the header and tables
// (check_header.cpp), every token (check_tokens.cpp), the external map
// (check_map.cpp) and areas that share bytes (check_overlaps.cpp), pulled
// together by Run in check_image.cpp.
#pragma once

#include <cfgdb_format/database_format.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>
#include <span>
#include <string>
#include <vector>

#include "cfgdb_imagecheck/check_image.h"
#include "field_names.h"

namespace cfgdb::check {

inline constexpr std::uint32_t kHeaderBytes = sizeof(CONFIG_DATABASE_HEADER);
// A crafted image can break a rule once per element of every token; past
// this many findings the rest are counted, not listed.
inline constexpr std::size_t kMostListed = 10000;

inline std::string Hex(std::uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%" PRIX64, Value);
  return Text;
}

inline std::string Span(std::uint64_t Begin, std::uint64_t Length) {
  return Hex(Begin) + " to " + Hex(Begin + Length - 1);
}

#define CFGDB_FIELD_AT(Field) static_cast<std::uint64_t>(offsetof(CONFIG_DATABASE_HEADER, Field))

// One area of the working database that a token or table owns. A writable
// area (a value that setters or variable reads change, or SIZE_TABLE) may
// share no byte with any other area; read-only heads and lists may share.
struct Area {
  std::uint64_t Begin = 0, End = 0;
  bool Writable = false;
  bool Value = false;  // a value, string or default area: what setters and variable reads change
  std::optional<std::uint32_t> Token;
  std::string What;   // "string area of SKU position 1", "token table"
  std::string Field;  // the field that places it
  std::uint64_t FieldAt = 0;
};

class Checker {
 public:
  explicit Checker(std::span<const std::uint8_t> Image) : View_(Image) {}
  std::vector<Violation> Run();

 private:
  void Add(Violation Found);
  void Warn(Violation Found);
  std::vector<Violation> Finish();
  void Own(Area Owned);
  // ImageLength and the image's own length; without them nothing else can be read.
  bool CheckLengths();
  void CheckCounts();
  bool CheckTable(const char *Field, std::uint64_t FieldAt, std::uint32_t Offset, std::uint32_t Count,
                  std::uint32_t Width, const char *What);
  void CheckSizeTable();
  void CheckDescriptor(const DecodedToken &Token, std::uint64_t At);
  void CheckSkuList(const DecodedToken &Token, const std::vector<std::uint8_t> &Skus);
  void CheckRun(const DecodedToken &Token);
  void CheckElement(const DecodedToken &Token, std::uint32_t Position, const DecodedElement &Element);
  void CheckVariable(const DecodedToken &Token, const std::string &Index, const std::string &At,
                     const VariableRef &Variable);
  void CheckToken(std::uint32_t Number, const std::vector<std::uint8_t> &Skus);
  void CheckMap(bool GuidsInside);
  // Areas that share bytes: a writable area over a table, head, list or
  // name is an error (a write would change what the module decodes), two
  // values that share bytes a warning (a write to one changes the other).
  void CheckOverlaps();

  ImageView View_;
  bool WithinHobLimits_ = true;
  bool TooManyTokens_ = false;
  std::vector<Violation> Found_;
  std::size_t Unlisted_[2] = {0, 0};  // errors, warnings
  std::vector<Area> Areas_;
  // Each area once: an exact copy of a read-only area adds nothing, and a
  // copy of a value shares all its bytes (a warning, given at once).
  std::map<std::tuple<std::uint64_t, std::uint64_t, bool>, std::size_t> Owned_;
  // The first typed token of each descriptor: a later one decodes exactly
  // as it does, so it is checked once.
  std::map<std::uint32_t, std::uint32_t> TypedTokens_;
};

// "the value area 0x98 to 0x9B overlaps token 7's value area 0x98 to 0x9B".
std::string Overlap(const Area &Current, const Area &Other);

}  // namespace cfgdb::check
