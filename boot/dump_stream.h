// The memory dump a run asks for (`cfgdb run --ia32 --dump-memory FILE`):
// after the script has played, the stub sends its heap, which holds the
// HOB list with both of the module's HOBs, the pool and the variable
// store, on COM3. The stream, little-endian:
//
//   magic        kDumpMagic
//   version      kDumpVersion
//   base         the address of the first byte sent
//   length       the number of bytes sent
//   hob list     the address of the list's first HOB, as GetHobList gives it
//   recorders    8 words: the code address the module is handed for each
//                of the script's recorders 1 to 8
//   memory       length bytes from base
//
// `cfgdb` turns it into the dump file and its sidecar.
#pragma once

#include <cfgdb/pi_base.h>

namespace cfgdb::boot {

inline constexpr UINT32 kDumpMagic = 0x4D454D44;  // "DMEM"
inline constexpr UINT32 kDumpVersion = 1;
inline constexpr UINT32 kDumpRecorders = 8;
inline constexpr UINT32 kDumpHeadBytes = 4 * (5 + kDumpRecorders);

}  // namespace cfgdb::boot
