// Reads of the external map and the GUID table, shared by the mapping of a
// GUID and external token number and by both enumeration walks.
#pragma once

#include "header.h"
#include "../platform/platform.h"

// Scans hold the map's start and step through it, instead of finding the
// map again through the header for every entry.
inline const UINT8 *MapStart(const UINT8 *Db) { return Db + ExternalMapOffset(Db); }
inline const UINT8 *MapEntry(const UINT8 *Db, UINT32 Index) {
  return MapStart(Db) + sizeof(EXTERNAL_TOKEN_ENTRY) * Index;
}
inline UINT32 ExternalTokenAt(const UINT8 *Entry) {
  return ReadU32(Entry + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken));
}
inline UINT32 LocalTokenAt(const UINT8 *Entry) { return ReadU16(Entry + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken)); }
inline UINT32 SpaceIndexAt(const UINT8 *Entry) { return ReadU16(Entry + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex)); }

inline UINT32 EntryExternalToken(const UINT8 *Db, UINT32 Index) { return ExternalTokenAt(MapEntry(Db, Index)); }
inline UINT32 EntrySpaceIndex(const UINT8 *Db, UINT32 Index) { return SpaceIndexAt(MapEntry(Db, Index)); }
inline const EFI_GUID *SpaceGuid(const UINT8 *Db, UINT32 Index) {
  return reinterpret_cast<const EFI_GUID *>(Db + SpaceGuidTableOffset(Db) + sizeof(EFI_GUID) * Index);
}

// The index of the GUID table's first entry equal to Guid, by content, or
// kNoSpace.
constexpr UINT32 kNoSpace = 0xFFFFFFFFu;
UINT32 SpaceIndexOf(const UINT8 *Db, const EFI_GUID *Guid);
inline bool FindSpaceIndex(const UINT8 *Db, const EFI_GUID *Guid, UINT32 *Index) {
  *Index = SpaceIndexOf(Db, Guid);
  return *Index != kNoSpace;
}

// The first entry of space Space from Entry on, or End.
inline const UINT8 *SpaceEntryFrom(const UINT8 *Entry, const UINT8 *End, UINT32 Space) {
  while (Entry != End && SpaceIndexAt(Entry) != Space) {
    Entry += sizeof(EXTERNAL_TOKEN_ENTRY);
  }
  return Entry;
}

// The first map entry at or after From that belongs to space Space.
inline bool FindSpaceEntry(const UINT8 *Db, UINT32 Space, UINT32 From, UINT32 *Entry) {
  const UINT8 *Map = MapStart(Db);
  const UINT32 Count = ExternalTokenCount(Db);
  for (UINT32 Index = From; Index < Count; ++Index) {
    if (SpaceIndexAt(Map + sizeof(EXTERNAL_TOKEN_ENTRY) * Index) == Space) {
      *Entry = Index;
      return true;
    }
  }
  return false;
}
