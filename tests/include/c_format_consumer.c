/*
 * The format library's headers are plain C as well: a C consumer includes
 * them all. Building this file is the test; the function is never called.
 */
#include <cfgdb_format/database_format.h>
#include <cfgdb_format/firmware_file.h>
#include <cfgdb_format/guid_hob.h>
#include <cfgdb_format/guid_text.h>
#include <cfgdb_format/hob_build.h>
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_format/pe_image.h>
#include <cfgdb_format/ppi_list.h>
#include <cfgdb_format/sku_values.h>
#include <cfgdb_format/variable_answer.h>

UINT32 CallbackTableBytes(CONST VOID *HobList, CONST EFI_GUID *Name, CHAR8 *Text) {
  UINT8 *Hob = FindGuidHobFrom(HobList, Name);
  if (Hob == NULL) {
    return 0;
  }
  FormatGuidText(Name, Text);
  return TokenCount(GuidHobData(Hob)) * CALLBACK_ROW_BYTES + ReadU32(Hob + 8);
}
