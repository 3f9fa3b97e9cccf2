// The token-number ranges of the working database, over the header fields
// that the format library reads.
#pragma once

#include <cfgdb_format/database_format.h>

// Valid local token numbers are 1 to TokenCount; nothing outside the token
// table is ever read for another number.
// One compare: token 0 wraps to the largest number.
inline bool TokenInRange(const UINT8 *Db, UINTN Token) { return Token - 1 < TokenCount(Db); }

// The plain local tokens, 1 to TokenCount - ExternalTokenCount, computed as
// unsigned 32-bit numbers exactly as the format defines them.
inline UINT32 PlainLocalCount(const UINT8 *Db) { return TokenCount(Db) - ExternalTokenCount(Db); }
inline bool IsPlainLocalToken(const UINT8 *Db, UINTN Token) {
  return static_cast<UINT32>(Token) < static_cast<UINT32>(PlainLocalCount(Db) + 1);
}
