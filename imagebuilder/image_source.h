// The TOML image source (docs/image-source.md): the builder's descriptions
// in a readable text form. Every error message begins "FILE:LINE:COLUMN: "
// and names the token or table and the field at fault.
#pragma once

#include <string>
#include <string_view>

#include "image_builder.h"

namespace cfgdb::image {

// Turns a source text into the builder calls it stands for. `FileName`
// only labels the messages.
ErrorOr<ImageBuilder> ParseSource(std::string_view Text, std::string_view FileName);

// ParseSource, then Build; build errors carry the line of the token concerned.
ErrorOr<Image> CompileSource(std::string_view Text, std::string_view FileName);

// Reads the file, then CompileSource.
ErrorOr<Image> CompileSourceFile(const std::string &Path);

}  // namespace cfgdb::image
