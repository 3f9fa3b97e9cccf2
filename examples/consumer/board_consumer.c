/*
 * A consumer PEIM of the sample board (examples/board.toml), written as a
 * board's own module would be: it includes the header that
 * `cfgdb compile --header` generates, waits in its dependency expression
 * for the module's interfaces, and reaches every token only through the
 * header's typed accessors: each token locally, the mapped ones also by
 * space GUID and external number. It changes a few, reads them back, and
 * reports every call (report.h). board.script holds the same calls for a
 * host run.
 */
#include "board_tokens.h"
#include "report.h"

static void ReadEveryToken(const CONSUMER_REPORT *R, const CONSUMER_INTERFACES *C) {
  const VOID *Buffer;
  UINTN Size;
  ReportValue(R, "GetLocal32 boot_timeout", CfgdbGetBootTimeout(C->Extended), 8);
  ReportValue(R, "GetLocalBool fast_boot", CfgdbGetFastBoot(C->Extended), 2);
  Buffer = CfgdbGetBoardName(C->Extended, &Size);
  ReportBuffer(R, "GetLocalSize board_name", "GetLocalPtr board_name", "board_name", Buffer, Size);
  ReportValue(R, "GetLocal8 fan_level", CfgdbGetFanLevel(C->Extended), 2);
  ReportValue(R, "GetLocal16 serial_port", CfgdbGetSerialPort(C->Extended), 4);
  ReportValue(R, "GetLocal16 memory_speed", CfgdbGetMemorySpeed(C->Extended), 4);
  ReportValue(R, "GetLocal8 cpu_ratio", CfgdbGetCpuRatio(C->Extended), 2);
  Buffer = CfgdbGetOemString(C->Extended, &Size);
  ReportBuffer(R, "GetLocalSize oem_string", "GetLocalPtr oem_string", "oem_string", Buffer, Size);
  ReportValue(R, "Get8 board cpu_ratio", CfgdbBoardGetCpuRatio(C->Standard), 2);
  Buffer = CfgdbBoardGetOemString(C->Standard, &Size);
  ReportBuffer(R, "GetSize board oem_string", "GetPtr board oem_string", "oem_string", Buffer, Size);
}

static void ChangeSome(const CONSUMER_REPORT *R, const CONSUMER_INTERFACES *C) {
  static const CHAR8 LabBoard[] = "lab board";
  static const CHAR8 Oem2[] = {'O', 'E', 'M', '2'};
  UINTN Size = sizeof LabBoard;
  EFI_STATUS Status;
  ReportStatus(R, "SetLocal32 boot_timeout 0x2a", CfgdbSetBootTimeout(C->Extended, 0x2A));
  ReportStatus(R, "SetLocalBool fast_boot 0", CfgdbSetFastBoot(C->Extended, FALSE));
  Status = CfgdbSetBoardName(C->Extended, &Size, LabBoard);
  ReportStatusSize(R, "SetLocalPtr board_name 6c616220626f61726400", Status, Size);
  ReportStatus(R, "SetLocal8 fan_level 9", CfgdbSetFanLevel(C->Extended, 9));
  ReportStatus(R, "Set8 board cpu_ratio 0x20", CfgdbBoardSetCpuRatio(C->Standard, 0x20));
  Size = sizeof Oem2;
  Status = CfgdbBoardSetOemString(C->Standard, &Size, Oem2);
  ReportStatusSize(R, "SetPtr board oem_string 4f454d32", Status, Size);
}

EFI_STATUS EFIAPI BoardConsumerEntry(EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES **Services) {
  CONSUMER_REPORT Report;
  CONSUMER_INTERFACES Config;
  (void)File;
  if (!ConsumerStart(Services, &Report, &Config)) {
    return EFI_NOT_FOUND;
  }
  ReadEveryToken(&Report, &Config);
  ChangeSome(&Report, &Config);
  ReadEveryToken(&Report, &Config);
  ReportText(&Report, "consumer: done\n");
  return EFI_SUCCESS;
}
