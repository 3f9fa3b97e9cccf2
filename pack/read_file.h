// Whole files for the packer's inputs, which are small: a database image
// and a module image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/error.h"

namespace cfgdb::pack {

// The bytes of Path; a failure names the file and why, and so does a file
// above Limit bytes, which is refused before it is read whole.
[[nodiscard]] sim::MaybeError ReadFileBytes(const std::string &Path, std::size_t Limit, std::vector<std::uint8_t> *Bytes);

}  // namespace cfgdb::pack
