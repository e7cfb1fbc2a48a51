#pragma once

// One window of an upload as the front end sends it: standard base64 with canonical padding,
// at most 8 MiB once decoded.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

inline constexpr std::size_t kUploadChunkBytes = 8 * 1024 * 1024;

// "invalid base64 payload: {why}" or "upload window too large ({n} bytes; max 8388608)".
Result<std::vector<std::uint8_t>> decode_upload_chunk(std::string_view data_base64);

}  // namespace korvel::app
