#include <cfgdb_format/le_bytes.h>
#include "platform.h"

BOOLEAN GuidEquals(const EFI_GUID *A, const EFI_GUID *B) { return SameGuidBytes(A, B); }

const EFI_GUID *FindGuidInArray(const VOID *Start, UINTN Length, const EFI_GUID *Guid) {
  // A trailing part entry is not an entry: only whole 16-byte entries count.
  const UINTN Whole = Length & ~static_cast<UINTN>(0xF);
  const UINT8 *Entry = static_cast<const UINT8 *>(Start);
  const UINTN End = reinterpret_cast<UINTN>(Entry) + Whole;
  // Table GUIDs differ mostly in their first word: it is compared here,
  // and only an entry that matches it is compared whole.
  const UINT32 FirstWord = ReadU32(Guid);
  for (; reinterpret_cast<UINTN>(Entry) < End; Entry += sizeof(EFI_GUID)) {
    const EFI_GUID *Candidate = reinterpret_cast<const EFI_GUID *>(Entry);
    if (ReadU32(Entry) == FirstWord && GuidEquals(Guid, Candidate)) {
      return Candidate;
    }
  }
  return nullptr;
}
