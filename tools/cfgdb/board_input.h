// One way in for a board, for every command that takes an IMAGE: a database
// image, or an image source (.toml) compiled on the fly, with the names a
// source gives its tokens and GUIDs; `--source SOURCE.toml` gives an image
// the names of the source it came from.
#pragma once

#include <cfgdb_host/error.h>
#include <cfgdb_readback/board.h>

#include <string>

namespace cfgdb::cli {

// The board at ImagePath ("-": an image on standard input), named by the
// source file at SourcePath when that is not "". A failure names the file.
ErrorOr<readback::Board> ReadBoardInput(const std::string &ImagePath, const std::string &SourcePath);

// Whether Board holds a database at all: a whole header and at least the
// ImageLength bytes it states. A failure names Role and Path:
// "IMAGE 'x.bin': 12 bytes cannot hold the 63-byte database header".
ErrorOr<void> HoldsDatabase(const readback::Board &Board, const std::string &Role, const std::string &Path);

}  // namespace cfgdb::cli
