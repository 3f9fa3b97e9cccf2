// Byte and GUID helpers shared by the builder and the TOML front end.
#include <cctype>
#include <cstdio>

#include "image_builder.h"

namespace cfgdb::image {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  Bytes out(width);
  for (unsigned i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(i < 8 ? value >> (8 * i) : 0);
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
    const int digit = HexDigit(c);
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
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  // Group widths in hex digits; the first three groups are stored little-endian.
  static constexpr int kGroups[5] = {8, 4, 4, 4, 12};
  Guid guid;
  std::size_t pos = 0;
  std::array<std::uint8_t, 16> be{};
  int out = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0 && text[pos++] != '-') return std::nullopt;
    for (int k = 0; k < kGroups[g]; k += 2) {
      const int hi = HexDigit(text[pos]), lo = HexDigit(text[pos + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      be[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
      pos += 2;
    }
  }
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) guid.bytes[i] = be[kOrder[i]];
  return guid;
}

Guid Guid::FromEfi(const EFI_GUID &efi) {
  Guid guid;
  const Bytes d1 = Le(efi.Data1, 4), d2 = Le(efi.Data2, 2), d3 = Le(efi.Data3, 2);
  std::copy(d1.begin(), d1.end(), guid.bytes.begin());
  std::copy(d2.begin(), d2.end(), guid.bytes.begin() + 4);
  std::copy(d3.begin(), d3.end(), guid.bytes.begin() + 6);
  std::copy(std::begin(efi.Data4), std::end(efi.Data4), guid.bytes.begin() + 8);
  return guid;
}

EFI_GUID Guid::ToEfi() const {
  EFI_GUID efi;
  efi.Data1 = static_cast<UINT32>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<UINT32>(bytes[3]) << 24);
  efi.Data2 = static_cast<UINT16>(bytes[4] | bytes[5] << 8);
  efi.Data3 = static_cast<UINT16>(bytes[6] | bytes[7] << 8);
  std::copy(bytes.begin() + 8, bytes.end(), std::begin(efi.Data4));
  return efi;
}

std::string Guid::ToString() const {
  const EFI_GUID efi = ToEfi();
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(efi.Data1), efi.Data2, efi.Data3, efi.Data4[0], efi.Data4[1], efi.Data4[2],
                efi.Data4[3], efi.Data4[4], efi.Data4[5], efi.Data4[6], efi.Data4[7]);
  return text;
}

const char *KindName(Kind kind) {
  switch (kind) {
    case Kind::Data: return "data";
    case Kind::String: return "string";
    case Kind::Fixed: return "fixed";
    case Kind::Variable: return "variable";
    case Kind::VariableString: return "variable_string";
    case Kind::Raw: return "raw";
  }
  return "?";
}

}  // namespace cfgdb::image
