#include "board_input.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/database_format.h>
#include <cfgdb_imagecheck/image_view.h>

namespace cfgdb::cli {

ErrorOr<readback::Board> ReadBoardInput(const std::string &ImagePath, const std::string &SourcePath) {
  if (SourcePath.empty()) {
    return readback::LoadBoard(ImagePath);
  }
  if (SourcePath == "-") {
    return Error{"--source names a source file; standard input ('-') is only ever an image"};
  }
  if (readback::IsImageSource(ImagePath)) {
    return Error{"--source '" + SourcePath + "' names the tokens of an image; IMAGE '" + ImagePath +
                 "' is a source and names its own"};
  }
  return readback::LoadImageWithNames(ImagePath, SourcePath);
}

ErrorOr<void> HoldsDatabase(const readback::Board &Board, const std::string &Role, const std::string &Path) {
  // The module trusts its image and copies ImageLength bytes of it at start;
  // an image that cannot hold its header, or that is shorter than it says,
  // is no database.
  constexpr std::size_t kHeaderBytes = sizeof(CONFIG_DATABASE_HEADER);
  const std::string Named = Role + " '" + Path + "'";
  if (Board.Image.size() < kHeaderBytes) {
    return Error{Named + ": " + check::CountOfBytes(Board.Image.size()) + " cannot hold the " +
                 std::to_string(kHeaderBytes) + "-byte database header"};
  }
  const std::uint32_t Length = ImageLength(Board.Image.data());
  if (Length > Board.Image.size()) {
    return Error{Named + ": ImageLength " + std::to_string(Length) + " is beyond the image's " +
                 std::to_string(Board.Image.size()) + " bytes"};
  }
  return {};
}

}  // namespace cfgdb::cli
