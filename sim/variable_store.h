// The UEFI variables behind the simulated EFI_PEI_READ_ONLY_VARIABLE2_PPI:
// named by vendor GUID and NUL-terminated UTF-16 name.
#pragma once

#include <cfgdb/pi_base.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guid_util.h"

namespace cfgdb::sim {

// Non-volatile, boot-service and run-time access.
inline constexpr std::uint32_t kDefaultVariableAttributes = 0x7;

class VariableStore {
 public:
  // Creates or replaces; empty data is a variable that exists with no data.
  void Set(const EFI_GUID &Guid, std::u16string_view Name, std::span<const std::uint8_t> Data,
           std::uint32_t Attributes = kDefaultVariableAttributes);
  // ASCII names are widened, one UTF-16 unit a character.
  void Set(const EFI_GUID &Guid, std::string_view Name, std::span<const std::uint8_t> Data,
           std::uint32_t Attributes = kDefaultVariableAttributes);
  // Removes the variable if present; answers whether it was.
  bool Delete(const EFI_GUID &Guid, std::u16string_view Name);
  bool Delete(const EFI_GUID &Guid, std::string_view Name);

  const std::vector<std::uint8_t> *Find(const EFI_GUID &Guid, std::u16string_view Name) const;
  std::optional<std::uint32_t> AttributesOf(const EFI_GUID &Guid, std::u16string_view Name) const;
  std::size_t Size() const { return Variables_.size(); }

  // The GetVariable contract, without the faults the foundation adds:
  // NULL name, GUID or size: EFI_INVALID_PARAMETER; missing: EFI_NOT_FOUND;
  // *DataSize below the variable's size: EFI_BUFFER_TOO_SMALL with *DataSize
  // set to it; otherwise the data copied, *DataSize set and EFI_SUCCESS (a
  // variable without data succeeds with size 0 whatever Data is). A NULL
  // Data for a variable that has data and a large enough *DataSize is
  // EFI_INVALID_PARAMETER. Attributes are written when the pointer is not
  // NULL and the variable was found.
  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) const;

  // Reads a NUL-terminated UTF-16 name at any alignment; no name when no
  // NUL comes within kMaxNameLength units.
  static std::optional<std::u16string> ReadName(const CHAR16 *Name);
  static constexpr std::size_t kMaxNameLength = 4096;

  static std::u16string Widen(std::string_view Ascii);

 private:
  struct Variable {
    std::vector<std::uint8_t> Data;
    std::uint32_t Attributes;
  };
  using Key = std::pair<GuidBytes, std::u16string>;
  std::map<Key, Variable> Variables_;
};

}  // namespace cfgdb::sim
