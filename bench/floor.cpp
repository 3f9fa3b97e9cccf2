// The floor routines (floor.h). They are written for the shortest path, not
// for reuse: each field is read where it is needed with a single load, and
// every search stops at its first match, as the module's do.
#include "floor.h"

#include <cfgdb/config_database.h>
#include <cfgdb/pi_hob.h>
#include <cfgdb/pi_peim.h>
#include <cfgdb_format/guid_hob.h>

extern "C" const EFI_PEI_SERVICES **CfgdbHostServicesPointer(void);

namespace cfgdb::bench::floor {

namespace {

// Every helper is folded into its caller: a floor pays for no call it does
// not need, and -Os alone would keep some of these out of line.
#define FLOOR_INLINE inline __attribute__((always_inline))
// The long scans are the exception: out of line, each loop has the
// registers to itself, which saves more per step than the call costs once.
#define FLOOR_SCAN __attribute__((noinline))

// IA-32 is little-endian and tolerates unaligned loads, so a field is one
// move; __builtin_memcpy of a constant 4 or 2 bytes compiles to exactly that.
FLOOR_INLINE UINT32 Le32(const UINT8 *At) {
  UINT32 Value;
  __builtin_memcpy(&Value, At, 4);
  return Value;
}
FLOOR_INLINE UINT32 Le16(const UINT8 *At) {
  UINT16 Value;
  __builtin_memcpy(&Value, At, 2);
  return Value;
}
FLOOR_INLINE void Put16(UINT8 *At, UINT16 Value) { __builtin_memcpy(At, &Value, 2); }

// Four word compares; the first usually decides.
FLOOR_INLINE bool SameGuid(const UINT8 *A, const UINT8 *B) {
  return Le32(A) == Le32(B) && Le32(A + 4) == Le32(B + 4) && Le32(A + 8) == Le32(B + 8) && Le32(A + 12) == Le32(B + 12);
}

#define FIELD(Db, Name) Le32((Db) + offsetof(CONFIG_DATABASE_HEADER, Name))
#define COUNT(Db, Name) Le16((Db) + offsetof(CONFIG_DATABASE_HEADER, Name))

const EFI_GUID kDatabaseHob = CONFIG_DATABASE_HOB_GUID_INIT;
const EFI_GUID kCallbackHob = SET_CALLBACK_TABLE_HOB_GUID_INIT;

// One walk from the first HOB: the data of the first GUID HOB named Name.
// The walk is the format library's, written for these guards and nothing
// else, each tested once: the end of the list, a HOB shorter than its
// generic header (it would never advance), a GUID HOB too short for its
// name (stepped over), and a step that would wrap the address space.
FLOOR_INLINE UINT8 *FindHobData(const EFI_GUID *Name) {
  const EFI_PEI_SERVICES **Services = CfgdbHostServicesPointer();
  VOID *List = nullptr;
  (*Services)->GetHobList(Services, &List);
  UINT8 *Hob = FindGuidHobFrom(List, Name);
  return Hob == nullptr ? nullptr : Hob + sizeof(EFI_HOB_GUID_TYPE);
}

FLOOR_INLINE UINT8 *Database() { return FindHobData(&kDatabaseHob); }

FLOOR_INLINE bool InRange(const UINT8 *Db, UINTN Token) { return Token - 1 < COUNT(Db, TokenCount); }
FLOOR_INLINE UINT32 Descriptor(const UINT8 *Db, UINTN Token) { return Le32(Db + FIELD(Db, TokenTableOffset) + 4 * (Token - 1)); }
FLOOR_INLINE UINT32 DatumSize(UINT32 D) { return (D & TOKEN_SIZE_MASK) >> TOKEN_SIZE_SHIFT; }
FLOOR_INLINE bool SizePerSku(UINT32 D) { return (D & TOKEN_FLAG_SKU) != 0 && (D & TOKEN_KIND_FIXED) == 0; }
FLOOR_INLINE const UINT8 *SkuList(const UINT8 *Db, UINT32 D) {
  return Db + Le32(Db + (D & TOKEN_OFFSET_MASK) + offsetof(SKU_VALUE_HEAD, SkuListOffset));
}

// The list position serving the current SKU: its id, else id 0, else 0.
FLOOR_INLINE UINT32 SkuPosition(const UINT8 *Db, const UINT8 *List) {
  const UINT32 Count = List[0];
  const UINT8 Current = Db[offsetof(CONFIG_DATABASE_HEADER, CurrentSkuId)];
  for (UINT32 I = 0; I < Count; ++I) {
    if (List[1 + I] == Current) return I;
  }
  for (UINT32 I = 0; I < Count; ++I) {
    if (List[1 + I] == 0) return I;
  }
  return 0;
}

// The first size-table entry of token Token's run: the runs below it,
// summed. A plain buffer (no datum size, no SKU flag) owns two entries, and
// is tested for first.
FLOOR_SCAN UINT32 RunStart(const UINT8 *Db, UINTN Token) {
  const UINT8 *At = Db + FIELD(Db, TokenTableOffset);
  const UINT8 *const End = At + 4 * (Token - 1);
  UINT32 Slot = 0;
  if (At == End) return 0;
  do {
    const UINT32 D = Le32(At);
    At += 4;
    if ((D & (TOKEN_SIZE_MASK | TOKEN_FLAG_SKU)) == 0) {
      Slot += 2;
    } else if ((D & TOKEN_SIZE_MASK) == 0) {
      Slot += SizePerSku(D) ? 1 + SkuList(Db, D)[0] : 2;
    }
  } while (At != End);
  return Slot;
}
FLOOR_INLINE UINT8 *SizeEntry(UINT8 *Db, UINT32 Slot) { return Db + FIELD(Db, SizeTableOffset) + 2 * Slot; }

// The current-size entry of a buffer token (not fixed-address) whose run starts at Run.
FLOOR_INLINE UINT8 *CurrentSizeEntry(UINT8 *Db, UINT32 D, UINT32 Run) {
  const UINT32 Position = SizePerSku(D) ? SkuPosition(Db, SkuList(Db, D)) : 0;
  return SizeEntry(Db, Run + 1 + Position);
}

// The value's address for the current SKU (data and string kinds), with
// the maximum size as the stride of a SKU buffer.
FLOOR_INLINE UINT8 *ValueAt(UINT8 *Db, UINT32 D, UINT32 Maximum) {
  UINT32 Offset = D & TOKEN_OFFSET_MASK;
  UINT32 Kind = D & TOKEN_KIND_MASK & ~TOKEN_FLAG_SKU;
  if ((D & TOKEN_FLAG_SKU) != 0) {
    const UINT32 Stride = Kind == TOKEN_KIND_DATA ? (DatumSize(D) != 0 ? DatumSize(D) : Maximum) : SKU_STRIDE_STRING;
    Offset = Le32(Db + Offset) + SkuPosition(Db, SkuList(Db, D)) * Stride;
    Offset &= TOKEN_OFFSET_MASK;
  }
  if (Kind == TOKEN_KIND_STRING) return Db + FIELD(Db, StringPoolOffset) + Le32(Db + Offset);
  return Db + Offset;
}

// The GUID table index of Guid, or SpaceGuidCount when it is not there.
FLOOR_INLINE UINT32 SpaceIndex(const UINT8 *Db, const EFI_GUID *Guid) {
  const UINT8 *Guids = Db + FIELD(Db, SpaceGuidTableOffset);
  const UINT32 Spaces = COUNT(Db, SpaceGuidCount);
  const UINT8 *Want = reinterpret_cast<const UINT8 *>(Guid);
  UINT32 Space = 0;
  while (Space < Spaces && !SameGuid(Guids + 16 * Space, Want)) ++Space;
  return Space;
}

FLOOR_SCAN UINTN MapToken(const UINT8 *Db, const EFI_GUID *Guid, UINTN Number) {
  const UINT32 Space = SpaceIndex(Db, Guid);
  if (Space == COUNT(Db, SpaceGuidCount)) return 0;
  const UINT8 *Entry = Db + FIELD(Db, ExternalMapOffset);
  for (const UINT8 *End = Entry + 8 * COUNT(Db, ExternalTokenCount); Entry != End; Entry += 8) {
    if (Le32(Entry) == Number && Le16(Entry + 6) == Space) return Le16(Entry + 4);
  }
  return 0;
}

FLOOR_SCAN void CallSlots(const UINT8 *Row, const EFI_GUID *Guid, UINTN Reported, const VOID *Data, UINTN Size) {
  for (UINT32 Slot = 0; Slot < CALLBACK_SLOTS_PER_TOKEN; ++Slot) {
    const UINT32 Address = Le32(Row + 4 * Slot);
    if (Address != 0) {
      reinterpret_cast<SET_CALLBACK>(static_cast<UINTN>(Address))(Guid, Reported, const_cast<VOID *>(Data), Size);
    }
  }
}

// The set callbacks of one write: a second walk for the table; a row of
// eight empty slots is seen in eight ORed loads, else each non-empty slot is
// called in slot order, read when its turn comes.
FLOOR_INLINE void RunCallbacks(UINTN Token, const EFI_GUID *Guid, UINTN Reported, const VOID *Data, UINTN Size) {
  const UINT8 *Table = FindHobData(&kCallbackHob);
  if (Table == nullptr) return;
  const UINT8 *Row = Table + CALLBACK_ROW_BYTES * (Token - 1);
  if ((Le32(Row) | Le32(Row + 4) | Le32(Row + 8) | Le32(Row + 12) | Le32(Row + 16) | Le32(Row + 20) | Le32(Row + 24) |
       Le32(Row + 28)) == 0) {
    return;
  }
  CallSlots(Row, Guid, Reported, Data, Size);
}

// A typed write to a SKU data token, or the refusal of another kind.
FLOOR_SCAN EFI_STATUS StoreSlow32(UINT8 *Db, UINT32 D, UINT32 Value) {
  if ((D & TOKEN_KIND_MASK & ~TOKEN_FLAG_SKU) != TOKEN_KIND_DATA) return EFI_INVALID_PARAMETER;
  __builtin_memcpy(ValueAt(Db, D, 0), &Value, 4);
  return EFI_SUCCESS;
}

FLOOR_INLINE bool IsPlainLocal(const UINT8 *Db, UINTN Token) {
  return Token < COUNT(Db, TokenCount) - COUNT(Db, ExternalTokenCount) + 1;
}

// A typed write of 4 bytes to a data token, after its callbacks. A SKU
// token's value is found out of line.
FLOOR_INLINE EFI_STATUS StoreTyped32(UINT8 *Db, UINTN Token, UINT32 Value) {
  const UINT32 D = Descriptor(Db, Token);
  if (DatumSize(D) != 4) return EFI_INVALID_PARAMETER;
  if (IsPlainLocal(Db, Token)) RunCallbacks(Token, nullptr, Token, &Value, 4);
  if ((D & TOKEN_KIND_MASK) != TOKEN_KIND_DATA) return StoreSlow32(Db, D, Value);
  __builtin_memcpy(Db + (D & TOKEN_OFFSET_MASK), &Value, 4);
  return EFI_SUCCESS;
}

// A typed read of 4 bytes, every kind but a plain data token of 4 bytes or
// more: narrower data, SKU data and strings, buffers.
FLOOR_SCAN UINT32 ReadSlow32(UINT8 *Db, UINTN Token, UINT32 D) {
  const UINT32 Kind = D & TOKEN_KIND_MASK & ~TOKEN_FLAG_SKU;
  if (Kind > TOKEN_KIND_STRING) return 0;
  UINT32 Held = DatumSize(D);
  UINT32 Maximum = 0;
  if (Held == 0) Held = Maximum = Le16(SizeEntry(Db, RunStart(Db, Token)));
  const UINT8 *At = ValueAt(Db, D, Maximum);
  UINT32 Value = 0;
  for (UINT32 I = Held < 4 ? Held : 4; I-- > 0;) Value = Value << 8 | At[I];
  return Value;
}

// The read of GetLocal32 and Get32 after the token number is known.
FLOOR_INLINE UINT32 Read32(UINT8 *Db, UINTN Token) {
  if (!InRange(Db, Token)) return 0;
  const UINT32 D = Descriptor(Db, Token);
  if ((D & TOKEN_KIND_MASK) == TOKEN_KIND_DATA && DatumSize(D) >= 4) return Le32(Db + (D & TOKEN_OFFSET_MASK));
  return ReadSlow32(Db, Token, D);
}

FLOOR_INLINE UINT32 ChooseSpaceEntry(const UINT8 *Map, UINT32 From, UINT32 Count, UINT32 Space) {
  while (From < Count && Le16(Map + 8 * From + 6) != Space) ++From;
  return From;
}

}  // namespace

UINT32 EFIAPI GetLocal32(UINTN Token) {
  UINT8 *Db = Database();
  if (Db == nullptr) return 0;
  return Read32(Db, Token);
}

UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN ExternalToken) {
  UINT8 *Db = Database();
  if (Db == nullptr || Guid == nullptr) return 0;
  return Read32(Db, MapToken(Db, Guid, ExternalToken));
}

UINTN EFIAPI GetLocalSize(UINTN Token) {
  UINT8 *Db = Database();
  if (Db == nullptr || !InRange(Db, Token)) return 0;
  const UINT32 D = Descriptor(Db, Token);
  if (DatumSize(D) != 0) return DatumSize(D);
  const UINT32 Run = RunStart(Db, Token);
  if ((D & TOKEN_KIND_FIXED) != 0) return Le16(SizeEntry(Db, Run));
  return Le16(CurrentSizeEntry(Db, D, Run));
}

VOID *EFIAPI GetLocalPtr(UINTN Token) {
  UINT8 *Db = Database();
  if (Db == nullptr || !InRange(Db, Token)) return nullptr;
  const UINT32 D = Descriptor(Db, Token);
  // Only a SKU buffer needs its run: its maximum is its elements' stride.
  const bool NeedsStride = (D & TOKEN_FLAG_SKU) != 0 && DatumSize(D) == 0;
  const UINT32 Maximum = NeedsStride ? Le16(SizeEntry(Db, RunStart(Db, Token))) : 0;
  return ValueAt(Db, D, Maximum);
}

EFI_STATUS EFIAPI SetLocal32(UINTN Token, UINT32 Value) {
  UINT8 *Db = Database();
  if (Db == nullptr || !InRange(Db, Token)) return EFI_NOT_FOUND;
  return StoreTyped32(Db, Token, Value);
}

EFI_STATUS EFIAPI Set32(const EFI_GUID *Guid, UINTN ExternalToken, UINT32 Value) {
  UINT8 *Db = Database();
  if (Db == nullptr || Guid == nullptr) return EFI_NOT_FOUND;
  const UINTN Token = MapToken(Db, Guid, ExternalToken);
  if (!InRange(Db, Token)) return EFI_NOT_FOUND;
  RunCallbacks(Token, Guid, ExternalToken, &Value, 4);
  return StoreTyped32(Db, Token, Value);
}

EFI_STATUS EFIAPI SetLocalPtr(UINTN Token, UINTN *Size, const VOID *Buffer) {
  if (Size == nullptr || (Buffer == nullptr && *Size != 0)) return EFI_INVALID_PARAMETER;
  UINT8 *Db = Database();
  if (Db == nullptr || !InRange(Db, Token)) return EFI_NOT_FOUND;
  const UINT32 D = Descriptor(Db, Token);
  if (DatumSize(D) != 0) return EFI_INVALID_PARAMETER;
  // One pass over the lower tokens serves the size check, the stride and the store.
  const UINT32 Run = RunStart(Db, Token);
  const UINT32 Maximum = Le16(SizeEntry(Db, Run));
  if (*Size > Maximum) {
    *Size = Maximum;
    return EFI_INVALID_PARAMETER;
  }
  if (IsPlainLocal(Db, Token)) RunCallbacks(Token, nullptr, Token, Buffer, *Size);
  // Fixed-address and variable-backed buffers are refused after their callbacks, as in the module.
  if ((D & (TOKEN_KIND_FIXED | TOKEN_KIND_VARIABLE)) != 0) return EFI_INVALID_PARAMETER;
  Put16(CurrentSizeEntry(Db, D, Run), static_cast<UINT16>(*Size));
  UINT8 *At = ValueAt(Db, D, Maximum);
  const UINT8 *From = static_cast<const UINT8 *>(Buffer);
  for (UINTN I = 0; I < *Size; ++I) At[I] = From[I];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid) {
  const UINT8 *Db = Database();
  if (Db == nullptr || Guid == nullptr || COUNT(Db, ExternalTokenCount) == 0) return EFI_NOT_FOUND;
  const UINT8 *const Map = Db + FIELD(Db, ExternalMapOffset);
  const UINT8 *const End = Map + 8 * COUNT(Db, ExternalTokenCount);
  const UINT8 *Entry = Map;
  if (*Guid != nullptr) {
    // The current space's first entry, then the first later entry of
    // another space that no earlier entry names.
    const UINT32 Space = SpaceIndex(Db, *Guid);
    if (Space == COUNT(Db, SpaceGuidCount)) return EFI_NOT_FOUND;
    while (Entry != End && Le16(Entry + 6) != Space) Entry += 8;
    if (Entry == End) return EFI_NOT_FOUND;
    for (;;) {
      Entry += 8;
      if (Entry == End) {
        *Guid = nullptr;
        return EFI_NOT_FOUND;
      }
      const UINT32 Other = Le16(Entry + 6);
      if (Other == Space) continue;
      const UINT8 *Earlier = Map;
      while (Le16(Earlier + 6) != Other) Earlier += 8;
      if (Earlier == Entry) break;
    }
  }
  *Guid = reinterpret_cast<const EFI_GUID *>(Db + FIELD(Db, SpaceGuidTableOffset) + 16 * Le16(Entry + 6));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *Token) {
  const UINT8 *Db = Database();
  if (Db == nullptr || Token == nullptr) return EFI_NOT_FOUND;
  if (Guid == nullptr) {
    const UINT32 Last = COUNT(Db, TokenCount) - COUNT(Db, ExternalTokenCount);
    if (*Token > Last) return EFI_NOT_FOUND;
    *Token = *Token < Last ? *Token + 1 : 0;
    return *Token != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  const UINT32 Count = COUNT(Db, ExternalTokenCount);
  const UINT8 *Map = Db + FIELD(Db, ExternalMapOffset);
  const UINT32 Space = SpaceIndex(Db, Guid);
  if (Space == COUNT(Db, SpaceGuidCount)) return EFI_NOT_FOUND;
  // One scan: the entry of the current number (the space's first for 0),
  // then the space's next entry.
  UINT32 Entry = ChooseSpaceEntry(Map, 0, Count, Space);
  if (Entry == Count) return EFI_NOT_FOUND;
  if (*Token == 0) {
    *Token = Le32(Map + 8 * Entry);
    return EFI_SUCCESS;
  }
  while (Le32(Map + 8 * Entry) != *Token) {
    Entry = ChooseSpaceEntry(Map, Entry + 1, Count, Space);
    if (Entry == Count) return EFI_NOT_FOUND;
  }
  Entry = ChooseSpaceEntry(Map, Entry + 1, Count, Space);
  *Token = Entry == Count ? 0 : Le32(Map + 8 * Entry);
  return Entry == Count ? EFI_NOT_FOUND : EFI_SUCCESS;
}

}  // namespace cfgdb::bench::floor
