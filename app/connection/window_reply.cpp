#include "app/connection/window_reply.h"

#include <array>
#include <span>
#include <string_view>

#include "core/text/base64_in_place.h"
#include "protocol/json/buffered.h"

namespace korvel::app::conn {
namespace {

// The tags of the window replies, quoted as they stand in a text; nodes write the tag first.
constexpr std::array<std::string_view, 3> kQuotedTags = {"\"fs_chunk\"", "\"project_file_chunk\"",
                                                         "\"report_attachment_chunk\""};
constexpr std::size_t kTagWithin = 128;
constexpr std::string_view kBytesKey = "data";

bool may_be_window_reply(std::string_view text) {
  const std::string_view head = text.substr(0, kTagWithin);
  for (std::string_view tag : kQuotedTags) {
    if (head.find(tag) != std::string_view::npos) return true;
  }
  return false;
}

bool is_window_reply(const ServerMessage& message) {
  return message.holds<ServerMessage::FsChunk>() ||
         message.holds<ServerMessage::ProjectFileChunk>() ||
         message.holds<ServerMessage::ReportAttachmentChunk>();
}

// The bytes' string as it stands in the text: the only top-level "data", written without escapes.
std::optional<std::string_view> bytes_text(std::string_view text) {
  json::BufferedDoc doc;
  auto root = json::buffer_json_text(text, doc);
  if (!root || root->kind() != json::Kind::Object) return std::nullopt;
  std::optional<std::string_view> found;
  bool is_key = true;
  bool repeated = false;
  bool wanted = false;
  for (json::BufferedRef child : root->children()) {
    if (is_key) {
      wanted = child.str() == kBytesKey;
      repeated = repeated || (wanted && found.has_value());
    } else if (wanted) {
      if (child.kind() != json::Kind::String || child.owned_string()) return std::nullopt;
      found = child.str();
    }
    is_key = !is_key;
  }
  if (repeated) return std::nullopt;
  return found;
}

}  // namespace

std::optional<WindowReply> read_window_reply(std::string& text) {
  if (!may_be_window_reply(text)) return std::nullopt;
  const std::optional<std::string_view> bytes = bytes_text(text);
  if (!bytes) return std::nullopt;
  const std::size_t begin = static_cast<std::size_t>(bytes->data() - text.data());
  const std::size_t length = bytes->size();
  std::string rest;
  rest.reserve(text.size() - length);
  rest.append(text, 0, begin).append(text, begin + length);
  auto message = read_server_message(rest);
  if (!message || !is_window_reply(*message)) return std::nullopt;
  auto decoded = base64_decode_in_place(std::span<char>(text.data() + begin, length));
  if (!decoded) return std::nullopt;
  return WindowReply{std::move(*message), WindowBytes(std::move(text), begin, *decoded)};
}

}  // namespace korvel::app::conn
