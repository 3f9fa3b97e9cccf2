/*
 * Where a SKU-enabled token keeps the value and the current size of each
 * SKU, for the module and every host tool: which list position serves a
 * SKU, how far apart the elements of its value array lie, and which
 * SIZE_TABLE entry holds a buffer's current size.
 */
#ifndef CFGDB_FORMAT_SKU_VALUES_H
#define CFGDB_FORMAT_SKU_VALUES_H

#include <cfgdb/config_database.h>

#include "database_format.h"

/* The answer of SkuListPosition for an empty list, which has no position at all. */
#define SKU_NO_POSITION 0xFFFFFFFFu

/*
 * The list position that serves SKU id Current among the Count ids at Ids:
 * the first that holds Current, else the first that holds the default id
 * 0, else position 0, the one element that surely exists; SKU_NO_POSITION
 * when the list is empty. The value and the current size of a token are
 * both taken at this position, so a value is never paired with the size of
 * another.
 */
CFGDB_ACCESS UINT32 SkuListPosition(const UINT8 *Ids, UINT32 Count, UINT8 Current) {
  UINT32 Index;
  if (Count == 0) {
    return SKU_NO_POSITION;
  }
  for (Index = 0; Index < Count; ++Index) {
    if (Ids[Index] == Current) {
      return Index;
    }
  }
  for (Index = 0; Index < Count; ++Index) {
    if (Ids[Index] == 0) {
      return Index;
    }
  }
  return 0;
}

/*
 * How far apart the elements of a value array lie, for a token of kind
 * Kind (its descriptor's kind bits, the SKU flag clear; one of the five
 * kinds): a data token's elements DataStride apart (its datum size, or a
 * buffer's maximum size), the heads of string and fixed-address values 4,
 * those of the two variable kinds 12. A token without SKU values has one
 * element of this width.
 */
CFGDB_ACCESS UINT32 SkuElementStride(UINT32 Kind, UINT32 DataStride) {
  CFGDB_STATIC_ASSERT(SKU_STRIDE_STRING == SKU_STRIDE_FIXED, "string and fixed heads lie alike apart");
  CFGDB_STATIC_ASSERT(((TOKEN_KIND_STRING | TOKEN_KIND_FIXED) & TOKEN_KIND_VARIABLE) == 0 &&
                          (TOKEN_KIND_VARIABLE_STRING & TOKEN_KIND_VARIABLE) != 0,
                      "the variable kinds alone set the top kind bit");
  if (Kind == TOKEN_KIND_DATA) {
    return DataStride;
  }
  return (Kind & TOKEN_KIND_VARIABLE) != 0 ? SKU_STRIDE_VARIABLE : SKU_STRIDE_STRING;
}

/*
 * A buffer token's run in SIZE_TABLE starts with its maximum size; the
 * current sizes follow it, one per list position for a SKU-enabled buffer
 * (position 0 alone for any other). A fixed-address buffer has no
 * current-size entry to read or write: its current size is its maximum.
 */
CFGDB_ACCESS BOOLEAN HasCurrentSizeEntry(UINT32 Descriptor) { return (BOOLEAN)!DescriptorHasFixedBit(Descriptor); }
CFGDB_ACCESS BOOLEAN HasSizePerSkuPosition(UINT32 Descriptor) {
  return (BOOLEAN)(DescriptorHasSku(Descriptor) && HasCurrentSizeEntry(Descriptor));
}
/* The SIZE_TABLE index of the current size of list position Position in the run that starts at RunStart. */
CFGDB_ACCESS UINT32 CurrentSizeIndex(UINT32 RunStart, UINT32 Position) { return RunStart + 1 + Position; }

#endif /* CFGDB_FORMAT_SKU_VALUES_H */
