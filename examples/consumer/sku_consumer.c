/*
 * A consumer PEIM of a board with SKUs (sku_board.toml): it reads which
 * SKU the board is from the variable-backed token sku_select, switches the
 * module to that SKU, and then reads every SKU-enabled token through the
 * generated accessors, the mapped one also by GUID and external number.
 * sku.script holds the same calls for a host run given the same variable.
 */
#include "report.h"
#include "sku_board_tokens.h"

static void ReportSetSku(const CONSUMER_REPORT *R, const CONSUMER_INTERFACES *C, UINT8 Sku) {
  const CHAR8 Call[] = {'S', 'e', 't', 'S', 'k', 'u', ' ', (CHAR8)('0' + Sku % 10), 0};
  C->Standard->SetSku(Sku);
  ReportText(R, Call);
  ReportText(R, " -> ok\n");
}

EFI_STATUS EFIAPI SkuConsumerEntry(EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES **Services) {
  CONSUMER_REPORT Report;
  CONSUMER_INTERFACES Config;
  const VOID *Buffer;
  UINTN Size;
  UINT8 Sku;
  (void)File;
  if (!ConsumerStart(Services, &Report, &Config)) {
    return EFI_NOT_FOUND;
  }
  Sku = CfgdbGetSkuSelect(Config.Extended);
  ReportValue(&Report, "GetLocal8 sku_select", Sku, 2);
  ReportSetSku(&Report, &Config, Sku);
  ReportValue(&Report, "GetLocal8 fan_level", CfgdbGetFanLevel(Config.Extended), 2);
  Buffer = CfgdbGetBoardLabel(Config.Extended, &Size);
  ReportBuffer(&Report, "GetLocalSize board_label", "GetLocalPtr board_label", "board_label", Buffer, Size);
  ReportValue(&Report, "GetLocal16 memory_mhz", CfgdbGetMemoryMhz(Config.Extended), 4);
  ReportValue(&Report, "GetLocalBool turbo", CfgdbGetTurbo(Config.Extended), 2);
  ReportValue(&Report, "GetBool platform turbo", CfgdbPlatformGetTurbo(Config.Standard), 2);
  ReportStatus(&Report, "SetLocal8 fan_level 8", CfgdbSetFanLevel(Config.Extended, 8));
  ReportValue(&Report, "GetLocal8 fan_level", CfgdbGetFanLevel(Config.Extended), 2);
  ReportText(&Report, "consumer: done\n");
  return EFI_SUCCESS;
}
