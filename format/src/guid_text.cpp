// GUID text parsing and formatting for the script player and the host tools.
#include <cfgdb_format/guid_text.h>
#include <cfgdb_format/le_bytes.h>

namespace {

const CHAR8 kUpperDigits[] = "0123456789ABCDEF";

// Where the text holds each byte of Data4: bytes 0 and 1 are the fourth
// group, bytes 2 to 7 the fifth.
const UINT8 kData4Start[8] = {19, 21, 24, 26, 28, 30, 32, 34};

// The GUID's bytes in the order the text shows them; 0xFF stands for a dash.
const UINT8 kTextOrder[] = {3, 2, 1, 0, 0xFF, 5, 4, 0xFF, 7, 6, 0xFF, 8, 9, 0xFF, 10, 11, 12, 13, 14, 15};

// Exactly Digits hex digits from Text, as one number.
bool HexField(const CHAR8 *Text, unsigned Digits, UINT32 *Value) {
  UINT32 Result = 0;
  for (unsigned Index = 0; Index < Digits; ++Index) {
    const INT32 Digit = HexDigitValue(Text[Index]);
    if (Digit < 0) {
      return false;
    }
    Result = (Result << 4) | static_cast<UINT32>(Digit);
  }
  *Value = Result;
  return true;
}

}  // namespace

extern "C" INT32 HexDigitValue(CHAR8 Character) {
  if (Character >= '0' && Character <= '9') {
    return Character - '0';
  }
  if (Character >= 'a' && Character <= 'f') {
    return Character - 'a' + 10;
  }
  if (Character >= 'A' && Character <= 'F') {
    return Character - 'A' + 10;
  }
  return -1;
}

extern "C" BOOLEAN ParseGuidText(const CHAR8 *Text, UINTN Length, EFI_GUID *Guid) {
  if (Length == GUID_TEXT_LENGTH + 2 && Text[0] == '{' && Text[GUID_TEXT_LENGTH + 1] == '}') {
    ++Text;
    Length -= 2;
  }
  if (Length != GUID_TEXT_LENGTH || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return FALSE;
  }
  UINT32 Data1 = 0;
  UINT32 Data2 = 0;
  UINT32 Data3 = 0;
  if (!HexField(Text, 8, &Data1) || !HexField(Text + 9, 4, &Data2) || !HexField(Text + 14, 4, &Data3)) {
    return FALSE;
  }
  UINT8 Data4[8];
  for (unsigned Index = 0; Index < 8; ++Index) {
    UINT32 Byte = 0;
    if (!HexField(Text + kData4Start[Index], 2, &Byte)) {
      return FALSE;
    }
    Data4[Index] = static_cast<UINT8>(Byte);
  }
  Guid->Data1 = Data1;
  Guid->Data2 = static_cast<UINT16>(Data2);
  Guid->Data3 = static_cast<UINT16>(Data3);
  for (unsigned Index = 0; Index < 8; ++Index) {
    Guid->Data4[Index] = Data4[Index];
  }
  return TRUE;
}

extern "C" VOID FormatGuidText(const VOID *Guid, CHAR8 *Text) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Guid);
  for (const UINT8 Index : kTextOrder) {
    if (Index == 0xFF) {
      *Text++ = '-';
    } else {
      *Text++ = kUpperDigits[Bytes[Index] >> 4];
      *Text++ = kUpperDigits[Bytes[Index] & 0xF];
    }
  }
}
