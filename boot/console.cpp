#include "console.h"

namespace cfgdb::boot {
namespace {

// The emulator's isa-debug-exit device.
constexpr UINT16 kExitPort = 0xF4;

inline void Out8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }
inline void Out32(UINT16 Port, UINT32 Value) { __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(Port)); }
inline UINT8 In8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT16 Base(Port Which) { return static_cast<UINT16>(Which); }

}  // namespace

void InitSerial(Port Which) {
  const UINT16 At = Base(Which);
  Out8(At + 1, 0x00);  // no interrupts
  Out8(At + 3, 0x80);  // divisor latch
  Out8(At + 0, 0x01);  // 115200 baud
  Out8(At + 1, 0x00);
  Out8(At + 3, 0x03);  // 8 bits, no parity, one stop bit
  Out8(At + 2, 0xC7);  // FIFOs on and cleared
}

void Write(Port Which, const CHAR8 *Text, UINTN Length) {
  const UINT16 At = Base(Which);
  UINTN Index = 0;
  while (Index < Length) {
    while ((In8(At + 5) & 0x20) == 0) {
      // the transmitter is still busy
    }
    // An empty transmitter takes a whole FIFO of 16 bytes at once.
    for (UINTN Burst = 0; Burst < 16 && Index < Length; ++Burst) {
      Out8(At, static_cast<UINT8>(Text[Index++]));
    }
  }
}

void WriteText(Port Which, const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  Write(Which, Text, Length);
}

void WriteHex32(Port Which, UINT32 Value) {
  CHAR8 Text[10] = {'0', 'x'};
  for (int Digit = 0; Digit < 8; ++Digit) {
    Text[2 + Digit] = "0123456789abcdef"[(Value >> (28 - 4 * Digit)) & 0xF];
  }
  Write(Which, Text, sizeof Text);
}

void Exit(StubExit Code) {
  Out32(kExitPort, static_cast<UINT32>(Code));
  for (;;) {
    __asm__ volatile("cli; hlt");
  }
}

void Fail(const CHAR8 *Text) {
  WriteText(Port::Errors, "cfgdb run --ia32: ");
  WriteText(Port::Errors, Text);
  WriteText(Port::Errors, "\n");
  Exit(StubExit::Failed);
}

}  // namespace cfgdb::boot
