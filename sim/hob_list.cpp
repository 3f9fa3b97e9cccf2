/*
 * Keeps a HOB list in a mapping of its own, closed by an end HOB at EndOffset_. Space is handed
 * out by Reserve alone, which opens pages, moves the end HOB and refreshes the handoff HOB; its
 * callers then fill what they got. Create also puts padding ahead of a new HOB so that the list
 * ends flush with a page, and records it in Padding_. Walk reads the list back without that
 * padding, and FindGuid filters what Walk returns.
 */
#include "hob_list.h"

#include <cfgdb/pi_hob.h>
#include <cfgdb_format/hob_build.h>
#include <cfgdb_format/le_bytes.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "asan_poison.h"
#include "guid_util.h"

namespace cfgdb::sim {

namespace {

constexpr std::uint32_t kHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr std::uint32_t kGuidHeadSize = sizeof(EFI_HOB_GUID_TYPE);
constexpr std::uint32_t kHandoffSize = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
constexpr std::uint32_t kUnrelatedHobSize = kGuidHeadSize + UNRELATED_HOB_DATA_LENGTH;
// The length field has 16 bits, so no HOB reaches this size.
constexpr std::uint32_t kLargestHob = 0x10000;
// The HOB type that every walk steps over: the padding the list puts ahead
// of a new HOB.
constexpr std::uint16_t kUnusedHobType = 0xFFFE;

// Every HOB length is a multiple of 8.
std::uint32_t RoundUp8(std::uint32_t Value) { return (Value + 7u) & ~7u; }

}  // namespace

EFI_GUID UnrelatedHobName(std::uint32_t Index) {
  std::uint8_t Bytes[sizeof(EFI_GUID)];
  UnrelatedHobNameBytes(Index, Bytes);
  EFI_GUID Name;
  std::memcpy(&Name, Bytes, sizeof Name);
  return Name;
}

HobList::HobList(const HobListOptions &Options) {
  // Two largest HOBs are allowed for on top of ExtraCapacity, and the last term is the end HOB.
  // The 64-bit sum keeps a huge HobsBefore from wrapping before the clamp below.
  const std::uint64_t Wanted = std::uint64_t{kHandoffSize} + std::uint64_t{kUnrelatedHobSize} * Options.HobsBefore +
                               2 * kLargestHob + Options.ExtraCapacity + kHeaderSize;
  // Everything must stay addressable by a 32-bit offset.
  Capacity_ =
      static_cast<std::uint32_t>(Wanted > 0x7FFFFFF8u ? 0x7FFFFFF8u : RoundUp8(static_cast<std::uint32_t>(Wanted)));
  // The list lies on pages of its own between two guard pages, and the
  // pages past the one holding the end HOB stay inaccessible until the list
  // grows into them: a read or write outside the HOBs faults instead of
  // landing on the host's own memory. (Under AddressSanitizer the free bytes
  // are also poisoned, so that the report comes at the byte.)
  PageSize_ = static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
  // Whole pages for the list plus the two guards: with 4 KiB pages, a capacity of 10000 takes 3 +
  // 2 pages, or 20480 bytes.
  MappedBytes_ = (Capacity_ + PageSize_ - 1) / PageSize_ * PageSize_ + 2 * PageSize_;
  void *Mapped = mmap(nullptr, MappedBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  Mapping_ = static_cast<std::uint8_t *>(Mapped);
  EndOffset_ = 0;
  // Nothing in the mapping is accessible yet, so the first page must be opened before the end HOB
  // is written.
  OpenUpTo(kHeaderSize);
  WriteEndHob();
  PoisonBytes(Base() + Used(), Capacity_ - Used());

  if (Options.HandoffHob) {
    std::uint8_t *Handoff = Reserve(kHandoffSize);
    WriteHobHeader(Handoff, EFI_HOB_TYPE_HANDOFF, kHandoffSize);
    std::memset(Handoff + kHeaderSize, 0, kHandoffSize - kHeaderSize);
    WriteU32(Handoff + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version), EFI_HOB_HANDOFF_TABLE_VERSION);
    // Set only once the HOB has its header and zeroed body. The Reserve above therefore skipped
    // its own update, and the call below makes up for it.
    HasHandoff_ = true;
    UpdateHandoff();
  }
  for (std::uint32_t Index = 0; Index < Options.HobsBefore; ++Index) {
    std::uint8_t Data[UNRELATED_HOB_DATA_LENGTH];
    UnrelatedHobDataBytes(Index, Data);
    AppendGuid(UnrelatedHobName(Index), Data);
  }
}

HobList::~HobList() {
  // Lifts the poison first, so that a later mapping at the same addresses does not inherit it.
  UnpoisonBytes(Base(), Capacity_);
  munmap(Mapping_, MappedBytes_);
}

// Length counts from Base(). Pages are only ever opened, never closed: with 4 KiB pages, 8 opens
// 4096 bytes and 4097 opens 8192.
void HobList::OpenUpTo(std::uint32_t Length) {
  const std::uint32_t Wanted = (Length + PageSize_ - 1) / PageSize_ * PageSize_;
  if (Wanted > OpenBytes_) {
    mprotect(Base() + OpenBytes_, Wanted - OpenBytes_, PROT_READ | PROT_WRITE);
    OpenBytes_ = Wanted;
  }
}

void HobList::WriteEndHob() { WriteHobHeader(Base() + EndOffset_, EFI_HOB_TYPE_END_OF_HOB_LIST, kHeaderSize); }

// Must run after each move of EndOffset_, or the handoff HOB would describe an outdated end.
void HobList::UpdateHandoff() {
  if (!HasHandoff_) {
    return;
  }
  WriteHandoffMemory(Base(), U32FromAddress(Base()), Capacity_, EndOffset_);
}

// Returns null, with nothing changed, when Size and the end HOB do not both fit. The space
// returned still begins with the old end HOB, so the caller must write a header there before
// anyone walks the list.
std::uint8_t *HobList::Reserve(std::uint32_t Size) {
  if (std::uint64_t{EndOffset_} + Size + kHeaderSize > Capacity_) {
    return nullptr;
  }
  std::uint8_t *At = Base() + EndOffset_;
  OpenUpTo(EndOffset_ + Size + kHeaderSize);
  UnpoisonBytes(At, Size + kHeaderSize);
  EndOffset_ += Size;
  WriteEndHob();
  UpdateHandoff();
  return At;
}

// Finds the gap that makes the new HOB and the end HOB finish exactly at a page's end, so that an
// overrun hits a closed page. With 4 KiB pages, EndOffset_ 56 and Size 88, Close is 152 and the
// padding 3944: the HOB lies at 4000 and the end HOB at 4088.
std::uint32_t HobList::PaddingBefore(std::uint32_t Size) const {
  // With multiples of 8, any nonzero padding is at least 8 bytes and can hold a HOB header.
  if (Size % 8 != 0 || EndOffset_ % 8 != 0) {
    return 0;
  }
  const std::uint32_t Close = (EndOffset_ + Size + kHeaderSize) % PageSize_;
  const std::uint32_t Padding = Close == 0 ? 0 : PageSize_ - Close;
  // Near the end of the capacity the alignment is given up rather than the HOB.
  if (std::uint64_t{EndOffset_} + Padding + Size + kHeaderSize > Capacity_) {
    return 0;
  }
  return Padding;
}

EFI_STATUS HobList::Create(std::uint16_t Type, std::uint16_t Length, void **Hob) {
  const std::uint32_t Size = CreatedHobLength(Length);
  if (const std::uint32_t Padding = PaddingBefore(Size); Padding != 0) {
    // Cannot fail: PaddingBefore has checked that the padding, the HOB and the end HOB all fit.
    std::uint8_t *Filler = Reserve(Padding);
    WriteHobHeader(Filler, kUnusedHobType, static_cast<std::uint16_t>(Padding));
    // Remembered by offset, so Walk hides this filler but still shows a HOB of the same type that
    // a caller appended.
    Padding_.insert(static_cast<std::uint32_t>(Filler - Base()));
  }
  std::uint8_t *At = Reserve(Size);
  if (At == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  WriteHobHeader(At, Type, static_cast<std::uint16_t>(Size));
  // Not zeroed: a module that forgets to fill its HOB sees this pattern.
  std::memset(At + kHeaderSize, kPoisonByte, Size - kHeaderSize);
  *Hob = At;
  return EFI_SUCCESS;
}

std::uint8_t *HobList::AppendRaw(std::span<const std::uint8_t> Bytes) {
  // The upper limit keeps the cast and the rounding within 32 bits.
  if (Bytes.empty() || Bytes.size() > 0x7FFF0000u) {
    return nullptr;
  }
  const std::uint32_t Size = RoundUp8(static_cast<std::uint32_t>(Bytes.size()));
  std::uint8_t *At = Reserve(Size);
  if (At == nullptr) {
    return nullptr;
  }
  // Clears the bytes that rounding adds: 13 bytes take 16, the last 3 zero.
  std::memset(At, 0, Size);
  std::memcpy(At, Bytes.data(), Bytes.size());
  return At;
}

std::uint8_t *HobList::Append(std::uint16_t Type, std::span<const std::uint8_t> Data,
                              std::optional<std::uint16_t> LengthField) {
  if (Data.size() > 0xFFFFu - kHeaderSize) {
    return nullptr;
  }
  std::vector<std::uint8_t> Bytes(kHeaderSize + Data.size());
  // A given LengthField goes into the header unchecked, so a list can hold a HOB that misstates
  // its size; the bytes stored are the same either way.
  WriteHobHeader(Bytes.data(), Type, LengthField.value_or(static_cast<std::uint16_t>(Bytes.size())));
  if (!Data.empty()) {
    std::memcpy(Bytes.data() + kHeaderSize, Data.data(), Data.size());
  }
  return AppendRaw(Bytes);
}

std::uint8_t *HobList::AppendGuid(const EFI_GUID &Name, std::span<const std::uint8_t> Data) {
  // The name takes the first 16 bytes of the body, right after the generic header, where
  // EFI_HOB_GUID_TYPE has it.
  std::vector<std::uint8_t> Body(16 + Data.size());
  std::memcpy(Body.data(), &Name, 16);
  if (!Data.empty()) {
    std::memcpy(Body.data() + 16, Data.data(), Data.size());
  }
  return Append(EFI_HOB_TYPE_GUID_EXTENSION, Body);
}

std::vector<HobView> HobList::Walk() const {
  std::vector<HobView> Hobs;
  std::uint32_t Offset = 0;
  while (Offset + kHeaderSize <= Used()) {
    std::uint8_t *At = Base() + Offset;
    HobView View;
    View.Type = ReadU16(At + offsetof(EFI_HOB_GENERIC_HEADER, HobType));
    View.Length = ReadU16(At + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
    View.Address = At;
    // The end HOB is not reported, and the first one met ends the walk.
    if (View.Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    if (Padding_.count(Offset) != 0) {
      Offset += View.Length;
      continue;
    }
    // A HOB may claim more bytes than the list holds; its data is cut there.
    const std::uint32_t Claimed = View.Length;
    const std::uint32_t Available = Used() - Offset;
    // With 200 bytes claimed and 64 left, the view covers 64; the step below still uses 200, which
    // ends the loop.
    const std::uint32_t Span = Claimed < Available ? Claimed : Available;
    // A GUID HOB too short for its name is listed with neither name nor data, so FindGuid passes
    // over it.
    if (View.Type == EFI_HOB_TYPE_GUID_EXTENSION && Span >= kGuidHeadSize) {
      View.Name = GuidFrom(BytesAt(At + offsetof(EFI_HOB_GUID_TYPE, Name)));
      View.Data = std::span<std::uint8_t>(At + kGuidHeadSize, Span - kGuidHeadSize);
    } else if (View.Type != EFI_HOB_TYPE_GUID_EXTENSION && Span >= kHeaderSize) {
      View.Data = std::span<std::uint8_t>(At + kHeaderSize, Span - kHeaderSize);
    }
    // Added before the length test, so a HOB with an impossible length is still reported, as the
    // last one.
    Hobs.push_back(View);
    if (Claimed < kHeaderSize) {
      break;  // a walk could never step past this HOB
    }
    Offset += Claimed;
  }
  return Hobs;
}

// Returns every match in list order, duplicates included.
std::vector<HobView> HobList::FindGuid(const EFI_GUID &Name) const {
  std::vector<HobView> Found;
  for (const HobView &View : Walk()) {
    if (View.Name && SameGuid(*View.Name, Name)) {
      Found.push_back(View);
    }
  }
  return Found;
}

}  // namespace cfgdb::sim
