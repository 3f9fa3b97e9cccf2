// Reads of the external map and the GUID table, shared by the mapping of a
// GUID and external token number and by both enumeration walks.
#pragma once

#include "header.h"
#include "../platform/platform.h"

inline const UINT8 *MapEntry(const UINT8 *Db, UINT32 Index) {
  return Db + ExternalMapOffset(Db) + sizeof(EXTERNAL_TOKEN_ENTRY) * Index;
}
inline UINT32 EntryExternalToken(const UINT8 *Db, UINT32 Index) {
  return ReadU32(MapEntry(Db, Index) + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken));
}
inline UINT32 EntryLocalToken(const UINT8 *Db, UINT32 Index) {
  return ReadU16(MapEntry(Db, Index) + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken));
}
inline UINT32 EntrySpaceIndex(const UINT8 *Db, UINT32 Index) {
  return ReadU16(MapEntry(Db, Index) + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex));
}
inline const EFI_GUID *SpaceGuid(const UINT8 *Db, UINT32 Index) {
  return reinterpret_cast<const EFI_GUID *>(Db + SpaceGuidTableOffset(Db) + sizeof(EFI_GUID) * Index);
}

// The index of the GUID table's first entry equal to Guid, by content.
inline bool FindSpaceIndex(const UINT8 *Db, const EFI_GUID *Guid, UINT32 *Index) {
  const UINT8 *Table = Db + SpaceGuidTableOffset(Db);
  const EFI_GUID *Found = FindGuidInArray(Table, SpaceGuidCount(Db) * sizeof(EFI_GUID), Guid);
  if (Found == nullptr) {
    return false;
  }
  *Index = static_cast<UINT32>((reinterpret_cast<const UINT8 *>(Found) - Table) / sizeof(EFI_GUID));
  return true;
}

// The first map entry at or after From that belongs to space Space.
inline bool FindSpaceEntry(const UINT8 *Db, UINT32 Space, UINT32 From, UINT32 *Entry) {
  const UINT32 Count = ExternalTokenCount(Db);
  for (UINT32 Index = From; Index < Count; ++Index) {
    if (EntrySpaceIndex(Db, Index) == Space) {
      *Entry = Index;
      return true;
    }
  }
  return false;
}
