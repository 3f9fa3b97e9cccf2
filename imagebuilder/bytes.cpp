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
char32_t NextCodePoint(std::string_view Text, std::size_t &I) {
  const auto B0 = static_cast<unsigned char>(Text[I++]);
  int Extra = B0 >= 0xF0 ? 3 : B0 >= 0xE0 ? 2 : B0 >= 0xC0 ? 1 : 0;
  if (B0 < 0x80 || Extra == 0 || I + Extra > Text.size()) return B0;
  char32_t Cp = B0 & (0x3F >> Extra);
  for (int K = 0; K < Extra; ++K) Cp = (Cp << 6) | (static_cast<unsigned char>(Text[I++]) & 0x3F);
  return Cp;
}

}  // namespace

Bytes Le(std::uint64_t Value, unsigned Width) {
  std::uint8_t Low[8];
  WriteU64(Low, Value);
  Bytes Out(Width, 0);
  std::copy(Low, Low + std::min(Width, 8u), Out.begin());
  return Out;
}

Bytes Ascii(std::string_view Text, bool Nul) {
  Bytes Out(Text.begin(), Text.end());
  if (Nul) Out.push_back(0);
  return Out;
}

std::u16string Utf16String(std::string_view Text) {
  std::u16string Out;
  for (std::size_t I = 0; I < Text.size();) {
    char32_t Cp = NextCodePoint(Text, I);
    if (Cp >= 0x10000) {
      Cp -= 0x10000;
      Out.push_back(static_cast<char16_t>(0xD800 + (Cp >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + (Cp & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(Cp));
    }
  }
  return Out;
}

Bytes Utf16(std::string_view Text, bool Nul) {
  Bytes Out;
  for (char16_t Unit : Utf16String(Text)) {
    Out.push_back(static_cast<std::uint8_t>(Unit));
    Out.push_back(static_cast<std::uint8_t>(Unit >> 8));
  }
  if (Nul) Out.insert(Out.end(), {0, 0});
  return Out;
}

std::optional<Bytes> ParseHex(std::string_view Text) {
  Bytes Out;
  int High = -1;
  for (char C : Text) {
    if (C == ' ' || C == '-' || C == ':' || C == '_' || C == '\t' || C == '\n') {
      if (High >= 0) return std::nullopt;  // a separator may not split a byte
      continue;
    }
    const int Digit = HexDigitValue(C);
    if (Digit < 0) return std::nullopt;
    if (High < 0) {
      High = Digit;
    } else {
      Out.push_back(static_cast<std::uint8_t>(High << 4 | Digit));
      High = -1;
    }
  }
  if (High >= 0) return std::nullopt;
  return Out;
}

std::optional<Guid> Guid::Parse(std::string_view Text) {
  const std::optional<EFI_GUID> Efi = format::ParseGuidString(Text);
  if (!Efi) return std::nullopt;
  return FromEfi(*Efi);
}

Guid Guid::FromEfi(const EFI_GUID &Efi) {
  Guid TheGuid;
  std::memcpy(TheGuid.Bytes.data(), &Efi, sizeof Efi);
  return TheGuid;
}

EFI_GUID Guid::ToEfi() const {
  EFI_GUID Efi;
  std::memcpy(&Efi, Bytes.data(), sizeof Efi);
  return Efi;
}

std::string Guid::ToString() const { return format::GuidString(Bytes.data()); }

const char *KindName(Kind TokenKind) {
  switch (TokenKind) {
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
