// Read-only bytes at absolute 32-bit addresses, for fixed-address tokens
// whose values lie outside the database. The covering pages are mapped
// anonymously at exactly those addresses and made read-only once filled.
// The placed bytes are tracked exactly, so that a read of a byte that only
// shares a page with them can be told from a read of placed bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>

#include <cfgdb_host/error.h>

namespace cfgdb::sim {

class FixedMemory {
 public:
  FixedMemory();
  ~FixedMemory();
  FixedMemory(const FixedMemory &) = delete;
  FixedMemory &operator=(const FixedMemory &) = delete;

  // Places Bytes at Address. Several regions may share a page, and a later
  // region may overwrite an earlier one's bytes. A page that is already in
  // use by anything else, or that the system refuses, is an error naming
  // the address; nothing is left mapped by a failed call.
  ErrorOr<void> Place(std::uint32_t Address, std::span<const std::uint8_t> Bytes);

  std::size_t MappedPageCount() const { return Pages_.size(); }

  // The first of the Width bytes from Address that no Place filled, or none
  // when every one of them was placed.
  std::optional<std::uint32_t> FirstUnfilled(std::uint32_t Address, std::uint32_t Width) const;

 private:
  std::uint32_t PageSize_;
  std::set<std::uint32_t> Pages_;
  // Filled ranges, apart and not touching: first byte to one past the last.
  std::map<std::uint64_t, std::uint64_t> Filled_;
  void MarkFilled(std::uint64_t Start, std::uint64_t End);
};

}  // namespace cfgdb::sim
