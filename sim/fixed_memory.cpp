/*
 * Puts bytes at chosen 32-bit addresses of the host process and remembers which ones were put
 * there. Place maps the pages it does not own yet, opens the range for writing, copies, makes it
 * read-only again and reports the range to MarkFilled. Pages_ tracks ownership by page for the
 * destructor, while Filled_ tracks exact bytes for FirstUnfilled.
 */
#include "fixed_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <algorithm>
#include <string>
#include <vector>
#include <cfgdb_host/hex.h>

namespace cfgdb::sim {

namespace {

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

void *PageAddress(std::uint32_t Page) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(Page)); }

}  // namespace

FixedMemory::FixedMemory() : PageSize_(static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE))) {}

FixedMemory::~FixedMemory() {
  for (const std::uint32_t Page : Pages_) {
    munmap(PageAddress(Page), PageSize_);
  }
}

ErrorOr<void> FixedMemory::Place(std::uint32_t Address, std::span<const std::uint8_t> Bytes) {
  if (Bytes.empty()) {
    return {};
  }
  // Summed in 64 bits: 16 bytes at 0xFFFFFFF0 end at 0x100000000, which is allowed, where a 32-bit
  // sum would wrap to 0.
  const std::uint64_t End = std::uint64_t{Address} + Bytes.size();
  if (End > 0x100000000ull) {
    return Error{"cannot map " + host::Hex32(Address) + ": the bytes run past the 32-bit address space"};
  }
  const std::uint32_t First = Address & ~(PageSize_ - 1);
  // Rounds down the last byte, not End, so a range ending on a page boundary does not claim the
  // next page. With 4 KiB pages, 0x20 bytes at 0x1FF0 give First 0x1000 and Last 0x2000.
  const std::uint64_t Last = (End - 1) & ~std::uint64_t{PageSize_ - 1};

  // Map every page of the range that is not ours yet, read-write for now.
  std::vector<std::uint32_t> Fresh;
  // The counter is 64-bit because a 32-bit one would wrap to 0 after the topmost page and never
  // end the loop.
  for (std::uint64_t Page = First; Page <= Last; Page += PageSize_) {
    const auto Page32 = static_cast<std::uint32_t>(Page);
    if (Pages_.count(Page32) != 0) {
      continue;
    }
    void *Want = PageAddress(Page32);
    void *Got = mmap(Want, PageSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (Got != Want) {
      // An old kernel takes the flag for a hint and maps elsewhere.
      if (Got != MAP_FAILED) {
        munmap(Got, PageSize_);
      }
      // Only this call's pages are undone; those of earlier calls still hold placed bytes.
      for (const std::uint32_t Undo : Fresh) {
        munmap(PageAddress(Undo), PageSize_);
        Pages_.erase(Undo);
      }
      return Error{"cannot map " + host::Hex32(Address) + ": page " + host::Hex32(Page32) + " is not free (" +
                   std::strerror(Got == MAP_FAILED ? errno : EEXIST) + ")"};
    }
    Fresh.push_back(Page32);
    Pages_.insert(Page32);
  }

  const std::uint64_t Length = Last + PageSize_ - First;
  // Pages from an earlier call are read-only by now, so the copy would fault without this.
  if (mprotect(PageAddress(First), Length, PROT_READ | PROT_WRITE) != 0) {
    return Error{"cannot map " + host::Hex32(Address) + ": " + std::strerror(errno)};
  }
  std::memcpy(PageAddress(Address), Bytes.data(), Bytes.size());
  if (mprotect(PageAddress(First), Length, PROT_READ) != 0) {
    return Error{"cannot protect " + host::Hex32(Address) + ": " + std::strerror(errno)};
  }
  MarkFilled(Address, End);
  return {};
}

void FixedMemory::MarkFilled(std::uint64_t Start, std::uint64_t End) {
  // Merge with every range that overlaps or touches [Start, End).
  auto At = Filled_.upper_bound(Start);
  // Only the range just before can reach Start. With [0x10, 0x20) filled, marking [0x20, 0x30)
  // leaves the single range [0x10, 0x30).
  if (At != Filled_.begin() && std::prev(At)->second >= Start) {
    --At;
  }
  while (At != Filled_.end() && At->first <= End) {
    Start = std::min(Start, At->first);
    End = std::max(End, At->second);
    At = Filled_.erase(At);
  }
  Filled_.emplace(Start, End);
}

std::optional<std::uint32_t> FixedMemory::FirstUnfilled(std::uint32_t Address, std::uint32_t Width) const {
  const std::uint64_t End = std::uint64_t{Address} + Width;
  std::uint64_t At = Address;
  while (At < End) {
    auto Range = Filled_.upper_bound(At);
    if (Range == Filled_.begin() || std::prev(Range)->second <= At) {
      // Bytes past the 32-bit space cannot be placed; they wrap on IA-32.
      return static_cast<std::uint32_t>(At);
    }
    // Continue at the end of the range that covers At.
    At = std::prev(Range)->second;
  }
  return std::nullopt;
}

}  // namespace cfgdb::sim
