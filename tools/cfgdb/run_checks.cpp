/*
 * Puts into words why an image is refused before use or why the module failed to start on it. One
 * function runs the format check and reports its findings for the command that asked; the other
 * works back from an entry status and the image's header lengths to a likely cause. They share no
 * state.
 */
#include "run_checks.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/database_format.h>
#include <cfgdb_imagecheck/check_image.h>
#include <cfgdb_imagecheck/image_view.h>

#include <cstdio>
#include <vector>

namespace cfgdb::cli {

// Findings are printed before the verdict, so warnings show up even for an image that passes.
bool ImagePassesCheck(const std::string &ImageName, std::span<const std::uint8_t> Image, CheckedFor Command) {
  const std::vector<check::Violation> Found = check::CheckImage(Image);
  const bool Run = Command == CheckedFor::Run;
  const std::string Tool = Run ? "run" : "pack";
  for (const check::Violation &Each : Found) {
    std::fprintf(stderr, "cfgdb %s: %s: %s\n", Tool.c_str(), ImageName.c_str(), check::FormatFinding(Each).c_str());
  }
  // Only errors refuse an image: two warnings and one error end in "breaks 1 rule", two warnings
  // alone in true.
  const std::size_t Errors = check::CountOf(Found, check::Severity::Error);
  if (Errors == 0) {
    return true;
  }
  std::fprintf(stderr,
               "cfgdb %s: IMAGE '%s' breaks %zu rule%s of the format and is not %s (--unchecked %s it anyway)\n",
               Tool.c_str(), ImageName.c_str(), Errors, Errors == 1 ? "" : "s", Run ? "played" : "packed",
               Run ? "plays" : "packs");
  return false;
}

std::string EntryFailureReason(EFI_STATUS Status, std::span<const std::uint8_t> Image) {
  // The image holds a whole header: `cfgdb run` refuses one that does not.
  const std::uint8_t *Header = Image.data();
  // Held in 64 bits so that large header values cannot wrap: lengths of 0xFFFFFFF0 and 0x20 add up
  // to 0x100000010, not 0x10.
  const std::uint64_t Copied = ImageLength(Header);
  const std::uint64_t Zeroed = ZeroInitLength(Header);
  const std::uint64_t TableBytes = std::uint64_t{TokenCount(Header)} * CALLBACK_ROW_BYTES;
  const std::uint64_t Most = GUID_HOB_MAX_DATA_LENGTH;
  if (Status == EFI_NOT_FOUND) {
    return "the module found no database in its raw section (ImageLength + ZeroInitLength = " +
           check::CountOfBytes(Copied + Zeroed) + " cannot hold the " + std::to_string(sizeof(CONFIG_DATABASE_HEADER)) +
           "-byte header)";
  }
  // This status has several causes, told apart by size. The database is tested before the callback
  // table, so an image too large in both is reported for its database; exactly Most bytes still
  // fit. When neither is too large, the HOB creation itself is named.
  if (Status == EFI_OUT_OF_RESOURCES) {
    if (Copied + Zeroed > Most) {
      return "the image is too large for a HOB: its working database of " + std::to_string(Copied + Zeroed) +
             " bytes is more than the " + std::to_string(Most) + " one HOB holds";
    }
    if (TableBytes > Most) {
      return "the image is too large for a HOB: the callback table of its " + std::to_string(TokenCount(Header)) +
             " tokens takes " + std::to_string(TableBytes) + " bytes, more than the " + std::to_string(Most) +
             " one HOB holds";
    }
    return "HOB creation failed: the foundation could not make the working database or the callback table";
  }
  // Reached for every status other than the two tested above.
  return "installing the two interfaces failed";
}

}  // namespace cfgdb::cli
