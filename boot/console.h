// The stub's only outputs: COM1 carries the transcript (the run's standard
// output), COM2 the run's standard error, COM3 a memory dump when the run
// asks for one (dump_stream.h), and the emulator's exit port ends the run
// with a status.
#pragma once

#include <cfgdb/pi_base.h>

#include "run_config.h"

namespace cfgdb::boot {

enum class Port : UINT16 { Transcript = 0x3F8, Errors = 0x2F8, Memory = 0x3E8 };

void InitSerial(Port Which);
void Write(Port Which, const CHAR8 *Text, UINTN Length);
void WriteText(Port Which, const CHAR8 *Text);
void WriteHex32(Port Which, UINT32 Value);  // 0x and 8 lowercase digits

[[noreturn]] void Exit(StubExit Code);

// A failure of the stub or the module: "cfgdb run --ia32: " and the text on
// the error port, then the failed exit.
[[noreturn]] void Fail(const CHAR8 *Text);

}  // namespace cfgdb::boot
