#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel {

// Standard alphabet (A-Z a-z 0-9 + /) with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The inverse of base64_encode. Only its exact output is accepted: canonical padding, no
// blanks, and zero bits in the unused tail of the last symbol.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet (A-Z a-z 0-9 - _) without padding.
std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> base64url_decode_unpadded(std::string_view text);

}  // namespace korvel
