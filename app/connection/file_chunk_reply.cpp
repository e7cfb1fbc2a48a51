#include "app/connection/file_chunk_reply.h"

#include <array>
#include <span>
#include <string_view>

#include "core/text/base64_in_place.h"

namespace korvel::app::conn {
namespace {

// The tags of the file chunk replies, quoted as they stand in a text; nodes write the tag first.
constexpr std::array<std::string_view, 3> kQuotedTags = {"\"fs_chunk\"", "\"project_file_chunk\"",
                                                         "\"report_attachment_chunk\""};
constexpr std::size_t kTagWithin = 128;
constexpr std::string_view kBytesKey = "data";
constexpr std::string_view kRequestIdKey = "request_id";

bool may_be_file_chunk_reply(std::string_view text) {
  const std::string_view head = text.substr(0, kTagWithin);
  for (std::string_view tag : kQuotedTags) {
    if (head.find(tag) != std::string_view::npos) return true;
  }
  return false;
}

bool is_file_chunk_reply(const ServerMessage& message) {
  return message.holds<ServerMessage::FsChunk>() ||
         message.holds<ServerMessage::ProjectFileChunk>() ||
         message.holds<ServerMessage::ReportAttachmentChunk>();
}

// Where the string that starts at `at` (an opening quote) ends: at its closing quote, or npos
// when it has none. Escapes are passed over; `escaped` tells whether there were any.
std::size_t string_end(std::string_view text, std::size_t at, bool& escaped) {
  escaped = false;
  for (std::size_t from = at + 1;;) {
    const std::size_t quote = text.find('"', from);
    if (quote == std::string_view::npos) return quote;
    const std::string_view inside = text.substr(from, quote - from);
    if (inside.find('\\') == std::string_view::npos) return quote;
    escaped = true;
    std::size_t backslashes = 0;
    while (backslashes < quote - at - 1 && text[quote - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
}

// The string under `key` as it stands in the text: the only top-level one, written without
// escapes. One pass over the text that looks only at quotes, brackets and colons; whether the
// text is well formed the ordinary reader decides.
std::optional<std::string_view> top_level_string(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  int depth = 0;
  bool after_key = false;
  bool last_was_key_text = false;
  bool last_escaped = false;
  std::string_view last_string;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      bool escaped = false;
      const std::size_t end = string_end(text, at, escaped);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view inside = text.substr(at + 1, end - at - 1);
      if (after_key) {
        if (escaped) return std::nullopt;
        found = inside;
        after_key = false;
      } else {
        last_string = inside;
        last_escaped = escaped;
        last_was_key_text = depth == 1;
      }
      at = end;
      continue;
    }
    if (c == ':') {
      // A name written with escapes might be the key: the ordinary reader decides.
      if (last_was_key_text && last_escaped) return std::nullopt;
      if (last_was_key_text && last_string == key) {
        if (found) return std::nullopt;  // a repeated key
        after_key = true;
      }
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    }
    if (c != ':' && after_key) return std::nullopt;  // the value is not a string
    last_was_key_text = false;
  }
  return found;
}

}  // namespace

std::optional<FileChunkReply> read_file_chunk_reply(std::string& text) {
  const std::string_view whole = text;
  if (!may_be_file_chunk_reply(whole)) return std::nullopt;
  // The bytes' string; the ordinary reader reads the rest, with this string left empty.
  const std::optional<std::string_view> bytes = top_level_string(whole, kBytesKey);
  if (!bytes) return std::nullopt;
  const std::size_t begin = static_cast<std::size_t>(bytes->data() - whole.data());
  const std::size_t length = bytes->size();
  std::string rest;
  rest.reserve(whole.size() - length);
  rest.append(whole.substr(0, begin)).append(whole.substr(begin + length));
  auto message = read_server_message(rest);
  if (!message || !is_file_chunk_reply(*message)) return std::nullopt;
  auto decoded = base64_decode_in_place(std::span<char>(text.data() + begin, length));
  if (!decoded) return std::nullopt;
  return FileChunkReply{std::move(*message), ChunkBytes(std::move(text), begin, *decoded)};
}

std::optional<std::string> file_chunk_request_id(std::string_view text) {
  if (!may_be_file_chunk_reply(text)) return std::nullopt;
  const std::optional<std::string_view> id = top_level_string(text, kRequestIdKey);
  if (!id) return std::nullopt;
  return std::string(*id);
}

}  // namespace korvel::app::conn
