#pragma once

// Scripted replies of the stand-in node: a JSON object that maps a request's "type" to the
// replies sent, in order, for every request of that type.
//
//   {
//     "list_sessions": [ {"type": "session_list", "sessions": [], "request_id": null} ],
//     "attach": [
//       {"type": "attached", "session_id": "6f1c..."},
//       {"binary_output": {"session_id": "6f1c...", "seq": 3, "data": "hello\r\n"}},
//       {"chunked": {"type": "session_list", "sessions": []}, "piece_size": 16},
//       {"raw_text": "{not json"},
//       {"sleep_ms": 50},
//       {"close": true}
//     ]
//   }
//
// A reply with a "type" key is a node message, sent as the fixture wrote it. When the request
// carries a non-null "request_id", a node message whose "request_id" is null or missing gets
// the request's value there; a message with any other "request_id" keeps its own. The other
// replies are directives:
//   {"binary_output": {"session_id": UUID, "seq": N, "data": TEXT, "part": BOOL}}
//       one terminal output frame (Output-Part when "part" is true; "seq" defaults to 0);
//   {"chunked": MESSAGE-OBJECT or TEXT, "piece_size": N}
//       the message (request id filled in as above) or the text, cut into Chunk frames of
//       N bytes (default 16384);
//   {"raw_text": TEXT}   the text as one text message, for malformed-message tests;
//   {"sleep_ms": N}      a pause before the next reply;
//   {"close": true}      closes the connection; later replies are not sent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/json/uuid.h"
#include "util/result.h"

namespace korvel::testnode {

// A node message as the fixture wrote it (its own key order, spacing and duplicates kept), with
// the place where a request's id goes.
class ScriptedMessage {
 public:
  // `object_text` must be one JSON object.
  static Result<ScriptedMessage> from_object_text(std::string_view object_text);

  // The text to send. `request_id_json` is the request's "request_id" as JSON text, or none when
  // the request carried none (or null).
  std::string render(std::optional<std::string_view> request_id_json) const;

 private:
  enum class Slot { keep, fill_null, insert };
  ScriptedMessage(std::string text, Slot slot, std::size_t at, std::size_t length, bool empty)
      : text_(std::move(text)), slot_(slot), at_(at), length_(length), empty_object_(empty) {}

  std::string text_;
  Slot slot_ = Slot::keep;
  // fill_null: the "null" to replace; insert: the closing brace to insert before.
  std::size_t at_ = 0;
  std::size_t length_ = 0;
  bool empty_object_ = false;
};

namespace reply {
struct Message {
  ScriptedMessage message;
};
struct BinaryOutput {
  json::Uuid session_id;
  std::uint64_t seq = 0;
  std::string data;
  bool part = false;
};
struct Chunked {
  std::variant<std::string, ScriptedMessage> content;
  std::size_t piece_size = 16384;
};
struct RawText {
  std::string text;
};
struct Close {};
struct Sleep {
  std::chrono::milliseconds duration{0};
};
}  // namespace reply

using Reply = std::variant<reply::Message, reply::BinaryOutput, reply::Chunked, reply::RawText,
                           reply::Close, reply::Sleep>;

class Fixture {
 public:
  // Errors name the tag and the reply ("fixture: reply 2 of \"attach\": ...").
  static Result<Fixture> parse(std::string_view text);
  static Result<Fixture> load(const std::filesystem::path& path);

  // Null when the fixture does not script the tag.
  const std::vector<Reply>* replies_for(std::string_view tag) const;

 private:
  std::map<std::string, std::vector<Reply>, std::less<>> replies_;
};

}  // namespace korvel::testnode
