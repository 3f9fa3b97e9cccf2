/*
 * Variables sit in one map keyed by the GUID's bytes and the exact UTF-16 name, so names that
 * differ in case are different variables. Set and Delete change the map, their char overloads
 * widening the name and passing it on; the lookups only read it. Get starts from a raw CHAR16
 * pointer, so it first builds a string from it, and it leaves the size and copy rules to
 * AnswerVariable.
 */
#include "variable_store.h"

#include <cfgdb_format/variable_answer.h>

#include <cstring>

namespace cfgdb::sim {

std::u16string VariableStore::Widen(std::string_view Ascii) {
  std::u16string Wide;
  for (const char Letter : Ascii) {
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen
    // to 0xFFE9.
    Wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(Letter)));
  }
  return Wide;
}

void VariableStore::Set(const EFI_GUID &Guid, std::u16string_view Name, std::span<const std::uint8_t> Data,
                        std::uint32_t Attributes) {
  // Replaces data and attributes together. A Name with a NUL inside is stored whole, but Get
  // cannot reach it, since ReadName stops at the first NUL.
  Variables_[Key{BytesOf(Guid), std::u16string(Name)}] =
      Variable{std::vector<std::uint8_t>(Data.begin(), Data.end()), Attributes};
}

void VariableStore::Set(const EFI_GUID &Guid, std::string_view Name, std::span<const std::uint8_t> Data,
                        std::uint32_t Attributes) {
  Set(Guid, std::u16string_view(Widen(Name)), Data, Attributes);
}

bool VariableStore::Delete(const EFI_GUID &Guid, std::u16string_view Name) {
  return Variables_.erase(Key{BytesOf(Guid), std::u16string(Name)}) != 0;
}

bool VariableStore::Delete(const EFI_GUID &Guid, std::string_view Name) {
  return Delete(Guid, std::u16string_view(Widen(Name)));
}

// The pointer survives changes to other variables, as map nodes do not move; deleting this
// variable ends it.
const std::vector<std::uint8_t> *VariableStore::Find(const EFI_GUID &Guid, std::u16string_view Name) const {
  const auto Found = Variables_.find(Key{BytesOf(Guid), std::u16string(Name)});
  return Found == Variables_.end() ? nullptr : &Found->second.Data;
}

std::optional<std::uint32_t> VariableStore::AttributesOf(const EFI_GUID &Guid, std::u16string_view Name) const {
  const auto Found = Variables_.find(Key{BytesOf(Guid), std::u16string(Name)});
  if (Found == Variables_.end()) {
    return std::nullopt;
  }
  return Found->second.Attributes;
}

std::optional<std::u16string> VariableStore::ReadName(const CHAR16 *Name) {
  // The module's names lie in its string pool at any byte offset, so each
  // unit is copied out rather than read through a CHAR16 pointer.
  const auto *At = reinterpret_cast<const std::uint8_t *>(Name);
  std::u16string Text;
  // The NUL must be among the 4096 units read, so the longest accepted name has 4095.
  for (std::size_t Index = 0; Index < kMaxNameLength; ++Index) {
    char16_t Unit;
    std::memcpy(&Unit, At + 2 * Index, 2);
    if (Unit == 0) {
      return Text;
    }
    Text.push_back(Unit);
  }
  return std::nullopt;
}

EFI_STATUS VariableStore::Get(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) const {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::optional<std::u16string> Text = ReadName(Name);
  if (!Text) {
    return EFI_NOT_FOUND;
  }
  const auto Found = Variables_.find(Key{BytesAt(Guid), *Text});
  if (Found == Variables_.end()) {
    return EFI_NOT_FOUND;
  }
  const Variable &Value = Found->second;
  return AnswerVariable(Value.Data.data(), Value.Data.size(), Value.Attributes, Attributes, DataSize, Data);
}

}  // namespace cfgdb::sim
