// GUIDs as the simulator compares and keeps them: by their 16 bytes in
// memory, exactly as the module's GuidEquals sees them.
#pragma once

#include <cfgdb/pi_base.h>
#include <cfgdb_format/guid_hob.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace cfgdb::sim {

using GuidBytes = std::array<std::uint8_t, 16>;

inline GuidBytes BytesOf(const EFI_GUID &Guid) {
  GuidBytes Bytes;
  std::memcpy(Bytes.data(), &Guid, 16);
  return Bytes;
}

// Reads a GUID from possibly unaligned memory.
inline GuidBytes BytesAt(const void *At) {
  GuidBytes Bytes;
  std::memcpy(Bytes.data(), At, 16);
  return Bytes;
}

inline EFI_GUID GuidFrom(const GuidBytes &Bytes) {
  EFI_GUID Guid;
  std::memcpy(&Guid, Bytes.data(), 16);
  return Guid;
}

inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return SameGuidBytes(&A, &B) != FALSE; }

}  // namespace cfgdb::sim
