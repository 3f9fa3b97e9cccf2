// The C header a consumer module includes to name the tokens of one board:
// `cfgdb compile SOURCE --header tokens.h`.
#pragma once

#include <string>
#include <string_view>

#include "image_builder.h"

namespace cfgdb::image {

// Every token's local number, kind, size and SKU flag and its typed
// accessors over both interfaces, every token space's GUID as an EFI_GUID
// initializer and the external numbers mapped in it, under include guards
// named after `HeaderName`, with a comment naming `SourceName` as given
// (escaped for a C comment). Fails when two names would give the same C
// macro or function name.
ErrorOr<std::string> TokenHeader(const Image &Img, std::string_view SourceName, std::string_view HeaderName);

}  // namespace cfgdb::image
