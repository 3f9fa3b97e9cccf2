// Reads of the external map and the GUID table, shared by the mapping of a
// GUID and external token number and by both enumeration walks.
#pragma once

#include "header.h"
#include "../platform/platform.h"

// Scans hold the map's start and step through it, instead of finding the
// map again through the header for every entry.
inline const UINT8 *MapStart(const UINT8 *Db) { return Db + ExternalMapOffset(Db); }
inline UINT32 ExternalTokenAt(const UINT8 *Entry) {
  return ReadU32(Entry + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken));
}
inline UINT32 LocalTokenAt(const UINT8 *Entry) { return ReadU16(Entry + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken)); }
inline UINT32 SpaceIndexAt(const UINT8 *Entry) { return ReadU16(Entry + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex)); }

inline const EFI_GUID *SpaceGuid(const UINT8 *Db, UINT32 Index) {
  return reinterpret_cast<const EFI_GUID *>(Db + SpaceGuidTableOffset(Db) + sizeof(EFI_GUID) * Index);
}

// The index of the GUID table's first entry equal to Guid, by content, or
// SpaceGuidCount when none is: no map entry of a valid image names that
// index, so a scan for it finds nothing without a test of its own.
UINT32 SpaceIndexOf(const UINT8 *Db, const EFI_GUID *Guid);
