// The HOB list of the simulated foundation: one buffer that never moves,
// starting with the handoff-information HOB and always ending with the
// end-of-list HOB. New HOBs go just before the end HOB, which moves on. The
// buffer has pages of its own with a guard page on either side, and the
// pages past the end HOB's stay inaccessible until HOBs fill them, so that
// a read or write outside the HOBs faults.
#pragma once

#include <cfgdb/pi_base.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace cfgdb::sim {

struct HobListOptions {
  // A list as the PI standard hands it over begins with the handoff HOB;
  // tests of an empty list turn it off so that only the end HOB remains.
  bool HandoffHob = true;
  // Unrelated GUID-extension HOBs (8 data bytes each) placed right after
  // the handoff HOB, ahead of anything the module makes.
  std::uint32_t HobsBefore = 0;
  // Room beyond the handoff HOB, the HOBs before and two HOBs of the
  // largest size, for HOBs that tests append.
  std::uint32_t ExtraCapacity = 65536;
};

// One HOB as found in the list.
struct HobView {
  std::uint16_t Type = 0;
  std::uint16_t Length = 0;  // HobLength as stored
  std::uint8_t *Address = nullptr;
  // The name of a GUID-extension HOB long enough to hold one.
  std::optional<EFI_GUID> Name;
  // The bytes after the head (24 bytes for a GUID-extension HOB, the 8-byte
  // generic header otherwise) up to HobLength; empty for a malformed HOB.
  std::span<std::uint8_t> Data;
};

class HobList {
 public:
  explicit HobList(const HobListOptions &Options);
  ~HobList();
  HobList(const HobList &) = delete;
  HobList &operator=(const HobList &) = delete;

  std::uint8_t *First() const { return Base(); }
  std::uint8_t *EndHob() const { return Base() + EndOffset_; }
  std::uint32_t Capacity() const { return Capacity_; }
  // Bytes in use, the end HOB included.
  std::uint32_t Used() const { return EndOffset_ + 8; }

  // The CreateHob service's work: a HOB of at least Length bytes, rounded up
  // to a multiple of 8 where that still fits in 16 bits, its data filled
  // with kPoisonByte. Answers EFI_OUT_OF_RESOURCES when it does not fit.
  // Where room allows, an unused-type HOB goes ahead of it so that it and
  // the end HOB close exactly at a page end: the first byte past the list
  // then faults.
  EFI_STATUS Create(std::uint16_t Type, std::uint16_t Length, void **Hob);

  // Test helpers. Each places bytes just before the end HOB and answers
  // their address, or NULL when the buffer is full.
  // Raw: the whole HOB as given, header included and not checked, so that
  // malformed HOBs (HobLength 0 or 4, say) can be built; it occupies its size
  // rounded up to 8, whatever its HobLength says.
  std::uint8_t *AppendRaw(std::span<const std::uint8_t> Bytes);
  // A HOB of the given type with the data after its 8-byte header;
  // HobLength is 8 + the data's size unless LengthField overrides it.
  std::uint8_t *Append(std::uint16_t Type, std::span<const std::uint8_t> Data,
                       std::optional<std::uint16_t> LengthField = std::nullopt);
  std::uint8_t *AppendGuid(const EFI_GUID &Name, std::span<const std::uint8_t> Data);

  // The HOBs in list order, the end HOB and Create's padding left out. The
  // walk stops at the end
  // HOB, after a HOB whose HobLength is below 8 (which is included) and at
  // the end of the used bytes.
  std::vector<HobView> Walk() const;
  // The GUID-extension HOBs of that name, in list order.
  std::vector<HobView> FindGuid(const EFI_GUID &Name) const;

  static constexpr std::uint8_t kPoisonByte = 0xA5;

 private:
  std::uint8_t *Base() const { return Mapping_ + PageSize_; }
  // Makes the pages up to byte Length of the list accessible.
  void OpenUpTo(std::uint32_t Length);
  // Makes room for Size bytes before the end HOB and moves the end HOB
  // behind them; NULL when the buffer cannot hold them.
  std::uint8_t *Reserve(std::uint32_t Size);
  void WriteEndHob();
  // The padding Create puts ahead of a HOB of Size bytes, or 0.
  std::uint32_t PaddingBefore(std::uint32_t Size) const;
  void UpdateHandoff();

  std::uint8_t *Mapping_ = nullptr;  // the guard page before the list
  std::uint32_t PageSize_ = 0;
  std::uint32_t MappedBytes_ = 0;
  std::uint32_t OpenBytes_ = 0;  // accessible bytes from Base()
  std::uint32_t Capacity_ = 0;
  std::uint32_t EndOffset_ = 0;
  bool HasHandoff_ = false;
  std::set<std::uint32_t> Padding_;  // offsets of Create's padding HOBs
};

// The name of the I-th unrelated HOB placed before the module's.
EFI_GUID UnrelatedHobName(std::uint32_t Index);

}  // namespace cfgdb::sim
