// The checks `cfgdb run` makes around the module's start: the image against
// every rule of the format before anything runs, and, when the entry point
// fails, why, in words.
#pragma once

#include <cfgdb/pi_base.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cfgdb::cli {

// The command that checks an image before it takes it: `run` plays it,
// `pack` packs it.
enum class CheckedFor { Run, Pack };

// Answers true for a valid image and false for one with an error; writes
// one line per finding (warnings too) to standard error, naming ImageName
// and Command, and a last line for a refusal.
bool ImagePassesCheck(const std::string &ImageName, std::span<const std::uint8_t> Image,
                      CheckedFor Command = CheckedFor::Run);

// Why the entry point answered Status on Image, as far as the image tells:
// no database in the raw section, an image or callback table too large for
// one HOB, or a HOB that could not be made.
std::string EntryFailureReason(EFI_STATUS Status, std::span<const std::uint8_t> Image);

}  // namespace cfgdb::cli
