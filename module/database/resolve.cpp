// From a local token number to its effective descriptor: the offset and
// kind of the value that serves the current SKU.
#include "database.h"
#include "header.h"

UINT32 ChooseSkuPosition(const UINT8 *Db, UINT32 SkuHeadOffset) {
  const UINT8 *List = SkuIdList(Db, SkuHeadOffset);
  return SkuListPosition(List + offsetof(SKU_ID_LIST, SkuIds), ReadU8(List), CurrentSkuId(Db));
}

UINT32 SelectSkuValue(const UINT8 *Db, UINT32 Descriptor, UINT32 Stride) {
  // The kind is kept as it is, also a kind outside the five: the effective
  // descriptor then names no value, as a plain token's of that kind does,
  // and readers and writers refuse it by its kind. It is never data kind,
  // so its offset is never taken for a value area.
  const UINT32 Kind = DescriptorKind(Descriptor);
  const UINT32 Width = SkuElementStride(Kind, Stride);
  const UINT32 HeadOffset = DescriptorOffset(Descriptor);
  // The values' offset is read, and the kind set in it, before the list is
  // searched, so that less is kept across the search. Every database offset
  // fits in 16 bits, so the element's offset never reaches the kind bits:
  // the sum is the element's offset with the kind set. Data kind carries no
  // kind bits at all.
  const UINT32 First = SkuValuesOffset(Db, HeadOffset) | Kind;
  const UINT32 Position = ChooseSkuPosition(Db, HeadOffset);
  if (Position == kNoSkuPosition) {
    return TOKEN_KIND_NONE;
  }
  return First + Position * Width;
}

UINT32 ResolveSkuToken(const UINT8 *Db, UINTN Token, UINT32 Descriptor) {
  // Only the maximum is wanted, not the current size of any SKU.
  const UINT32 Maximum = DescriptorDatumSize(Descriptor) == 0 ? BufferMaximum(Db, SizeTableSlot(Db, Token - 1)) : 0;
  return ResolveDescriptor(Db, Descriptor, Maximum);
}
