// The C header a consumer module includes to name the tokens of one board:
// `cfgdb compile SOURCE --header tokens.h`.
#pragma once

#include <string>
#include <string_view>

#include "image_builder.h"

namespace cfgdb::image {

// Every token's local number, every token space's GUID as an EFI_GUID
// initializer and the external numbers mapped in it, under include guards
// named after `header_name`, with a comment naming `source_name`. Fails when
// two names would give the same C macro.
ErrorOr<std::string> TokenHeader(const Image &image, std::string_view source_name, std::string_view header_name);

}  // namespace cfgdb::image
