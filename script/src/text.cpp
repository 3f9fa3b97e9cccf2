// Number, GUID and hex parsing and the transcript's formatting, written
// without a C library so that the freestanding build has no outside symbol.
#include <cfgdb_script/text.h>
#include <cfgdb_format/guid_text.h>

namespace cfgdb::script {
namespace {

const CHAR8 kLowerDigits[] = "0123456789abcdef";

}  // namespace

bool Span::Equals(const CHAR8 *Text) const {
  UINTN Index = 0;
  for (; Index < Length; ++Index) {
    if (Text[Index] == '\0' || Text[Index] != Data[Index]) {
      return false;
    }
  }
  return Text[Index] == '\0';
}

Span SpanOf(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    ++Length;
  }
  return {Text, Length};
}

NumberFault ParseNumber(Span Word, unsigned Bits, UINT64 *Value) {
  const UINT64 Max = Bits >= 64 ? ~static_cast<UINT64>(0) : (static_cast<UINT64>(1) << Bits) - 1;
  if (Word.Length == 0) {
    return NumberFault::NotANumber;
  }
  UINT64 Result = 0;
  bool TooLarge = false;
  if (Word.Length > 2 && Word.Data[0] == '0' && (Word.Data[1] == 'x' || Word.Data[1] == 'X')) {
    for (UINTN Index = 2; Index < Word.Length; ++Index) {
      const INT32 Digit = HexDigitValue(Word.Data[Index]);
      if (Digit < 0) {
        return NumberFault::NotANumber;
      }
      if (Result > (Max >> 4)) {
        TooLarge = true;
      }
      Result = (Result << 4) | static_cast<UINT64>(Digit);
    }
  } else {
    for (UINTN Index = 0; Index < Word.Length; ++Index) {
      const CHAR8 Character = Word.Data[Index];
      if (Character < '0' || Character > '9') {
        return NumberFault::NotANumber;
      }
      // No 64-bit division here: IA-32 has none, and the freestanding build
      // links no helper for it.
      const UINT64 Digit = static_cast<UINT64>(Character - '0');
      const UINT64 Tenfold = Result * 10;
      if (Result > 0x1999999999999999ull || Tenfold + Digit < Tenfold) {
        TooLarge = true;
      }
      Result = Tenfold + Digit;
    }
  }
  // The whole word is read before the range is judged, so that a word with
  // a stray character is reported as not a number however long it is.
  if (TooLarge || Result > Max) {
    return NumberFault::OutOfRange;
  }
  *Value = Result;
  return NumberFault::None;
}

bool ParseGuid(Span Word, EFI_GUID *Guid) { return ParseGuidText(Word.Data, Word.Length, Guid) != FALSE; }

HexFault ParseHex(Span Word, UINT8 *Bytes, UINTN *Length) {
  if (Word.Length == 1 && Word.Data[0] == '-') {
    *Length = 0;
    return HexFault::None;
  }
  for (UINTN Index = 0; Index < Word.Length; ++Index) {
    if (HexDigitValue(Word.Data[Index]) < 0) {
      return HexFault::NotHex;
    }
  }
  if (Word.Length % 2 != 0) {
    return HexFault::OddLength;
  }
  *Length = Word.Length / 2;
  if (Bytes != nullptr) {
    for (UINTN Index = 0; Index < *Length; ++Index) {
      Bytes[Index] =
          static_cast<UINT8>((HexDigitValue(Word.Data[2 * Index]) << 4) | HexDigitValue(Word.Data[2 * Index + 1]));
    }
  }
  return HexFault::None;
}

Writer &Writer::Char(CHAR8 Character) {
  if (Used_ == sizeof(Buffer_)) {
    Flush();
  }
  Buffer_[Used_++] = Character;
  return *this;
}

Writer &Writer::Text(const CHAR8 *Text) {
  while (*Text != '\0') {
    Char(*Text++);
  }
  return *this;
}

Writer &Writer::Text(Span Text) {
  for (UINTN Index = 0; Index < Text.Length; ++Index) {
    Char(Text.Data[Index]);
  }
  return *this;
}

Writer &Writer::Decimal(UINT64 Value) {
  // Divides by ten in 16-bit pieces, so that only 32-bit division is
  // needed: IA-32 has no 64-bit divide, and the freestanding build links no
  // helper for one.
  UINT32 Piece[4] = {static_cast<UINT32>(Value >> 48) & 0xFFFF, static_cast<UINT32>(Value >> 32) & 0xFFFF,
                     static_cast<UINT32>(Value >> 16) & 0xFFFF, static_cast<UINT32>(Value) & 0xFFFF};
  CHAR8 Digits[20];
  unsigned Count = 0;
  bool Zero = false;
  while (!Zero) {
    UINT32 Remainder = 0;
    Zero = true;
    for (UINT32 &Part : Piece) {
      const UINT32 Dividend = (Remainder << 16) | Part;
      Part = Dividend / 10;
      Remainder = Dividend % 10;
      Zero = Zero && Part == 0;
    }
    Digits[Count++] = static_cast<CHAR8>('0' + Remainder);
  }
  while (Count > 0) {
    Char(Digits[--Count]);
  }
  return *this;
}

Writer &Writer::Hex(UINT64 Value, unsigned Digits) {
  unsigned Needed = 1;
  while (Needed < 16 && (Value >> (4 * Needed)) != 0) {
    ++Needed;
  }
  for (unsigned Index = Needed; Index < Digits; ++Index) {
    Char('0');
  }
  while (Needed > 0) {
    --Needed;
    Char(kLowerDigits[(Value >> (4 * Needed)) & 0xF]);
  }
  return *this;
}

Writer &Writer::Guid(const EFI_GUID *Guid) {
  CHAR8 Text[GUID_TEXT_LENGTH];
  FormatGuidText(Guid, Text);
  return this->Text(Span{Text, GUID_TEXT_LENGTH});
}

Writer &Writer::Bytes(const UINT8 *Bytes, UINTN Length) {
  if (Length == 0) {
    return Char('-');
  }
  for (UINTN Index = 0; Index < Length; ++Index) {
    Char(kLowerDigits[Bytes[Index] >> 4]);
    Char(kLowerDigits[Bytes[Index] & 0xF]);
  }
  return *this;
}

Writer &Writer::Status(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SUCCESS:
      return Text("EFI_SUCCESS");
    case EFI_INVALID_PARAMETER:
      return Text("EFI_INVALID_PARAMETER");
    case EFI_UNSUPPORTED:
      return Text("EFI_UNSUPPORTED");
    case EFI_BUFFER_TOO_SMALL:
      return Text("EFI_BUFFER_TOO_SMALL");
    case EFI_OUT_OF_RESOURCES:
      return Text("EFI_OUT_OF_RESOURCES");
    case EFI_NOT_FOUND:
      return Text("EFI_NOT_FOUND");
    default:
      return Text("0x").Hex(Status, 8);
  }
}

Writer &Writer::Quoted(Span Word) {
  // A word longer than this is cut, so that one huge token cannot flood the
  // error stream.
  constexpr UINTN kShown = 48;
  Char('\'');
  for (UINTN Index = 0; Index < Word.Length && Index < kShown; ++Index) {
    const UINT8 Byte = static_cast<UINT8>(Word.Data[Index]);
    if (Byte < 0x20 || Byte >= 0x7F || Byte == '\\' || Byte == '\'') {
      Text("\\x").Hex(Byte, 2);
    } else {
      Char(static_cast<CHAR8>(Byte));
    }
  }
  if (Word.Length > kShown) {
    Text("...");
  }
  return Char('\'');
}

Writer &Writer::EndLine() {
  Char('\n');
  Flush();
  return *this;
}

void Writer::Flush() {
  if (Used_ != 0 && Sink_ != nullptr && Sink_->Write != nullptr) {
    Sink_->Write(Sink_->Context, Buffer_, Used_);
  }
  Used_ = 0;
}

}  // namespace cfgdb::script
