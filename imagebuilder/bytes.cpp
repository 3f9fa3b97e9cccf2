// Byte and GUID helpers shared by the builder and the TOML front end.
#include <algorithm>
#include <cstring>

#include <cfgdb_format/guid_string.h>
#include <cfgdb_format/le_bytes.h>

#include "image_builder.h"

namespace cfgdb::image {

namespace {

// Decodes one UTF-8 sequence at text[i]; malformed bytes pass through as
// single code points so that no input is lost or rejected silently.
char32_t NextCodePoint(std::string_view text, std::size_t &i) {
  const auto b0 = static_cast<unsigned char>(text[i++]);
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
  if (b0 < 0x80 || extra == 0 || i + extra > text.size()) return b0;
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  return cp;
}

}  // namespace

Bytes Le(std::uint64_t value, unsigned width) {
  std::uint8_t low[8];
  WriteU64(low, value);
  Bytes out(width, 0);
  std::copy(low, low + std::min(width, 8u), out.begin());
  return out;
}

Bytes Ascii(std::string_view text, bool nul) {
  Bytes out(text.begin(), text.end());
  if (nul) out.push_back(0);
  return out;
}

std::u16string Utf16String(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

Bytes Utf16(std::string_view text, bool nul) {
  Bytes out;
  for (char16_t unit : Utf16String(text)) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  if (nul) out.insert(out.end(), {0, 0});
  return out;
}

std::optional<Bytes> ParseHex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == ':' || c == '_' || c == '\t' || c == '\n') {
      if (high >= 0) return std::nullopt;  // a separator may not split a byte
      continue;
    }
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::optional<Guid> Guid::Parse(std::string_view text) {
  const std::optional<EFI_GUID> efi = format::ParseGuidString(text);
  if (!efi) return std::nullopt;
  return FromEfi(*efi);
}

Guid Guid::FromEfi(const EFI_GUID &efi) {
  Guid guid;
  std::memcpy(guid.bytes.data(), &efi, sizeof efi);
  return guid;
}

EFI_GUID Guid::ToEfi() const {
  EFI_GUID efi;
  std::memcpy(&efi, bytes.data(), sizeof efi);
  return efi;
}

std::string Guid::ToString() const { return format::GuidString(bytes.data()); }

const char *KindName(Kind kind) {
  switch (kind) {
    case Kind::Data:
      return "data";
    case Kind::String:
      return "string";
    case Kind::Fixed:
      return "fixed";
    case Kind::Variable:
      return "variable";
    case Kind::VariableString:
      return "variable_string";
    case Kind::Raw:
      return "raw";
  }
  return "?";
}

}  // namespace cfgdb::image
