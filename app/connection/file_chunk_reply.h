#pragma once

// The reply that carries a chunk of a file (a byte range), read with its Base64 bytes decoded where
// they stand in the message's own text: a chunk of megabytes is then never held as text and as
// bytes at once, and its text is not copied. Every other field is read by the ordinary reader,
// from the message with the bytes' string left empty, so it is checked exactly as before. A text
// this cannot read so (another message, bytes written with escapes or under a repeated key, any
// fault) is left as it was, for the ordinary reader to decide.

#include <optional>
#include <string>
#include <string_view>

#include "app/state/file_chunk.h"
#include "protocol/messages.h"

namespace korvel::app::conn {

struct FileChunkReply {
  ServerMessage message;  // its bytes field left empty
  ChunkBytes bytes;       // the chunk, inside the message's text
};

// Takes `text` when it reads; leaves it untouched otherwise.
std::optional<FileChunkReply> read_file_chunk_reply(std::string& text);

// For a text that reads as no message: the request id it names when it has the look of a file chunk
// reply (its tag first, one top-level "request_id" string), so that the chunk's wait can end at
// once rather than at its limit.
std::optional<std::string> file_chunk_request_id(std::string_view text);

}  // namespace korvel::app::conn
