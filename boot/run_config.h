// The run file that `cfgdb run --ia32` hands the boot stub beside the
// volume: the options of the run and the script, so that one stub serves
// every case. Little-endian, every record 4-byte aligned:
//
//   header     kRunHeaderBytes bytes, fields at the offsets below
//   fixed      FixedCount records: address, length, the bytes
//   variables  VariableCount records: GUID (16 bytes), name length, data
//              length, the ASCII name, the data
//   name       the script's name as messages give it (NameLength bytes)
//   script     the script's text (ScriptLength bytes)
#pragma once

#include <cfgdb/pi_base.h>

namespace cfgdb::boot {

inline constexpr UINT32 kRunMagic = 0x4E555244;  // "DRUN"
inline constexpr UINT32 kRunVersion = 2;

inline constexpr UINT32 kRunMagicAt = 0;
inline constexpr UINT32 kRunVersionAt = 4;
inline constexpr UINT32 kRunVolumeBaseAt = 8;
inline constexpr UINT32 kRunHobsBeforeAt = 12;
inline constexpr UINT32 kRunPoolAt = 16;
inline constexpr UINT32 kRunVariableServiceAt = 20;
inline constexpr UINT32 kRunFixedCountAt = 24;
inline constexpr UINT32 kRunVariableCountAt = 28;
inline constexpr UINT32 kRunNameLengthAt = 32;
inline constexpr UINT32 kRunScriptLengthAt = 36;
inline constexpr UINT32 kRunDumpMemoryAt = 40;  // 1: the heap goes out on COM3 after the script (dump_stream.h)
inline constexpr UINT32 kRunHeaderBytes = 44;

inline constexpr UINT32 RunAlign4(UINT32 Value) { return (Value + 3u) & ~3u; }

// How the stub leaves through the emulator's exit port; the emulator then
// exits with status 2 * code + 1. The codes are chosen so that no status
// the stub leaves with is one QEMU also exits with on its own (0 after a
// triple fault or a shutdown, 1 for its own errors), nor one a shell gives a
// missing program (126, 127) or a signal (above 128).
enum class StubExit : UINT32 {
  Played = 0x20,    // the script was played: status 65
  BadInput = 0x21,  // a script line refused by the check, or the module touched unmapped memory: 67
  Failed = 0x22,    // the volume, the module or the stub failed, an exception, a bad checksum: 69
};

inline constexpr int EmulatorStatus(StubExit Code) { return 2 * static_cast<int>(Code) + 1; }

}  // namespace cfgdb::boot
