#pragma once

#include <cstddef>
#include <span>

#include "core/result/result.h"

namespace korvel {

// As base64_decode (core/text/base64.h), decoded over the text's own first bytes (bytes never
// take more room than their text), for a text too large to hold twice: the number of bytes. On an
// error, the same as base64_decode's, the text is given back as it was.
Result<std::size_t> base64_decode_in_place(std::span<char> text);

}  // namespace korvel
