#include "app/commands/upload_chunk.h"

#include <fmt/format.h>

#include "core/text/base64.h"

namespace korvel::app {

Result<std::vector<std::uint8_t>> decode_upload_chunk(std::string_view data_base64) {
  auto bytes = base64_decode(data_base64);
  if (!bytes) return Error{"invalid base64 payload: " + bytes.error().full_text()};
  if (bytes->size() > kUploadChunkBytes) {
    return Error{fmt::format("upload window too large ({} bytes; max {})", bytes->size(),
                             kUploadChunkBytes)};
  }
  return std::move(*bytes);
}

}  // namespace korvel::app
