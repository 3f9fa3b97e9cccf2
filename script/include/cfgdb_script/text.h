// Parsing and formatting of the script's words and the transcript's values.
// Written here rather than taken from a C library because the player also
// runs freestanding; the host tool uses the same functions for its options so
// that an option and a script line accept exactly the same spellings.
#pragma once

#include <cfgdb/pi_base.h>

#include "script.h"

namespace cfgdb::script {

// A run of characters that is not NUL-terminated.
struct Span {
  const CHAR8 *Data;
  UINTN Length;

  bool Equals(const CHAR8 *Text) const;
};

// Span of a NUL-terminated string.
Span SpanOf(const CHAR8 *Text);

enum class NumberFault { None, NotANumber, OutOfRange };

// Decimal or 0x-prefixed hex, unsigned, at most Bits (8, 16, 32 or 64) wide.
NumberFault ParseNumber(Span Word, unsigned Bits, UINT64 *Value);

// XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, braces optional, any case. The first
// three groups are numbers, the last two are bytes in order.
bool ParseGuid(Span Word, EFI_GUID *Guid);

enum class HexFault { None, OddLength, NotHex };

// An even number of hex digits, or "-" for no bytes. Bytes, when not NULL,
// receives Length bytes; Length is set in either case.
HexFault ParseHex(Span Word, UINT8 *Bytes, UINTN *Length);

// Buffers text and hands it to a sink in pieces; nothing is lost when a line
// is longer than the buffer.
class Writer {
 public:
  explicit Writer(const CFGDB_SCRIPT_SINK *Sink) : Sink_(Sink) {}
  ~Writer() { Flush(); }
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  Writer &Text(const CHAR8 *Text);
  Writer &Text(Span Text);
  Writer &Char(CHAR8 Character);
  Writer &Decimal(UINT64 Value);
  // Lowercase hex, zero-padded to Digits (no prefix).
  Writer &Hex(UINT64 Value, unsigned Digits);
  // Upper case, no braces.
  Writer &Guid(const EFI_GUID *Guid);
  // Lowercase hex digits of Length bytes, or "-" for none.
  Writer &Bytes(const UINT8 *Bytes, UINTN Length);
  // A status name, or 0x and 8 hex digits for a status without a name.
  Writer &Status(EFI_STATUS Status);
  // A word from the input, shown so that any byte is readable and a long
  // word stays short.
  Writer &Quoted(Span Word);
  Writer &EndLine();
  void Flush();

 private:
  const CFGDB_SCRIPT_SINK *Sink_;
  CHAR8 Buffer_[256];
  UINTN Used_ = 0;
};

}  // namespace cfgdb::script
