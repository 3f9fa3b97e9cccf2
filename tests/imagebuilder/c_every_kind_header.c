/*
 * The token header of a board with every kind, width and form of token,
 * built as C99 and as C11 with every warning an error. Building it is the
 * test: every accessor of the header is compiled.
 */
#include "every_kind_tokens.h"

CFGDB_STATIC_ASSERT(CFGDB_SIZE_WIDTH64 == 8u && CFGDB_SIZE_BLOB == 6u, "width and maximum size");
CFGDB_STATIC_ASSERT(CFGDB_KIND_VAR_TEXT == TOKEN_KIND_VARIABLE_STRING, "variable-backed string");
CFGDB_STATIC_ASSERT(CFGDB_SKU_SKU_LABEL == 1, "SKU-enabled string");
CFGDB_STATIC_ASSERT(CFGDB_EXTERNAL_2_MAPPED_FLAG == 0x21u, "a token in an unnamed space");

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CFGDB_TYPE_IS(expression, type) _Generic((expression), type : 1, default : 0)
UINT64 AccessorTypes(const PEI_PCD_EXTENDED_PPI *Ext, const EFI_PEI_PCD_PPI *Std) {
  UINTN Size;
  CFGDB_STATIC_ASSERT(CFGDB_TYPE_IS(CfgdbGetWidth64(Ext), UINT64), "u64 getter");
  CFGDB_STATIC_ASSERT(CFGDB_TYPE_IS(CfgdbGetFlag(Ext), BOOLEAN), "bool getter");
  CFGDB_STATIC_ASSERT(CFGDB_TYPE_IS(CfgdbGetFixedBytes(Ext, &Size), VOID *), "fixed buffer getter");
  CFGDB_STATIC_ASSERT(CFGDB_TYPE_IS(CfgdbSpace2GetMappedFlag(Std), BOOLEAN), "external bool getter");
  CFGDB_STATIC_ASSERT(CFGDB_TYPE_IS(CfgdbPlatformGetMappedRatio(Std), UINT32), "external u32 getter");
  return CfgdbGetWidth64(Ext);
}
#endif

EFI_STATUS UseSetters(const PEI_PCD_EXTENDED_PPI *Ext, const EFI_PEI_PCD_PPI *Std) {
  UINTN Size = 2;
  EFI_STATUS Status = CfgdbSetWidth64(Ext, CfgdbGetWidth64(Ext) + CfgdbGetFixedWord(Ext) + CfgdbGetVarLevel(Ext));
  Status |= CfgdbSetSkuLevel(Ext, CfgdbGetSkuLevel(Ext));
  Status |= CfgdbSetSkuLabel(Ext, &Size, CfgdbGetVarText(Ext, &Size));
  Status |= CfgdbSpace2SetMappedFlag(Std, TRUE);
  Status |= CfgdbPlatformSetMappedText(Std, &Size, "ab");
  return Status;
}
