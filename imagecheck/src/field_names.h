// The names that violations give the fields they concern, as the format names them.
#pragma once

namespace cfgdb::check {

// Labels for the Field text of violations, shared so that a report names a field alike wherever it
// is raised; decoding adds a list position such as "[2]" for an element of a SKU-enabled token.
inline constexpr const char *kDescriptor = "descriptor";
inline constexpr const char *kMaxSize = "SIZE_TABLE maximum";
inline constexpr const char *kCurrentSize = "SIZE_TABLE current size";
inline constexpr const char *kSkuHead = "SKU_VALUE_HEAD";
inline constexpr const char *kValuesOffset = "ValuesOffset";
inline constexpr const char *kSkuCount = "SkuCount";
inline constexpr const char *kSkuIds = "SkuIds";
inline constexpr const char *kStringOffset = "StringOffset";
inline constexpr const char *kValueAddress = "ValueAddress";
inline constexpr const char *kVariableHead = "VARIABLE_VALUE_HEAD";
inline constexpr const char *kNameOffset = "NameOffset";
// Serves both an unreachable STRING_VALUE_HEAD of a default and a default area that runs outside.
inline constexpr const char *kDefaultOffset = "DefaultOffset";
inline constexpr const char *kGuidIndex = "GuidIndex";

}  // namespace cfgdb::check
