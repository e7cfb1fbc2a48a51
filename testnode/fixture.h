#pragma once

// Scripted replies of the stand-in node: a JSON object that maps a request's "type" to what the
// node does with every request of that type.
//
//   {
//     "list_sessions": [ {"type": "session_list", "sessions": [], "request_id": null} ],
//     "attach": [
//       {"type": "attached", "session_id": "{{request.session_id}}"},
//       {"binary_output": {"session_id": "6f1c...", "seq": 3, "data": "hello\r\n"}},
//       {"chunked": {"type": "session_list", "sessions": []}, "piece_size": 16},
//       {"raw_text": "{not json"},
//       {"sleep_ms": 50},
//       {"close": true}
//     ],
//     "get_session": {"sequence": [[...replies of call 1...], [...call 2...], [...]]},
//     "kill_session": [
//       {"when": {"session_id": "6f1c..."}, "replies": [...]},
//       {"replies": [...]}
//     ],
//     "user_active": {"no_reply": true}
//   }
//
// The forms of a type's entry:
//   [replies]                    the same replies for every request;
//   {"sequence": [[...], ...]}   the n-th request of the type (counted over the node's life, all
//                                connections together) gets the n-th list; the last repeats;
//   [{"when": {...}, "replies": [...]}, ...]
//                                the first entry whose "when" fields all equal the request's
//                                (compared as JSON values) answers; an entry without "when"
//                                matches anything; when none matches, the node answers as if
//                                the type were not scripted;
//   {"no_reply": true}           the request is recorded and not answered.
//
// A reply with a "type" key is a node message, sent as the fixture wrote it, with two fill-ins:
// when the request carries a non-null "request_id", a message whose own "request_id" is null or
// missing gets the request's value there (a message with any other "request_id" keeps its own);
// and every string that is exactly "{{request.FIELD}}" (FIELD may be a dotted path into nested
// objects) is replaced by the request's FIELD as JSON, of whatever kind, or null when the
// request has no such field. The other replies are directives:
//   {"binary_output": {"session_id": UUID, "seq": N, "data": TEXT, "part": BOOL}}
//       one terminal output frame (Output-Part when "part" is true; "seq" defaults to 0);
//   {"chunked": MESSAGE-OBJECT or TEXT, "piece_size": N}
//       the message (filled in as above) or the text, cut into Chunk frames of N bytes
//       (default 16384);
//   {"raw_text": TEXT}   the text as one text message, for malformed-message tests;
//   {"sleep_ms": N}      a pause before the next reply;
//   {"close": "clean"}   closes the connection with the closing handshake (a close frame);
//   {"close": "drop"}    ends the connection without a close frame;
//   {"close": true}      as "clean" among a fixture's replies, as "drop" when pushed; after any
//                        close, later replies are not sent;
//   {"tunnel_frame": {"tag": N, "length": L, "payload_base64": B}}
//       on a tunnel connection, one raw tunnel frame header announcing L bytes, then the bytes
//       of B (nothing is sent on a WebSocket connection).
//
// Errors name the line of the fixture where the faulty value starts.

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

#include "core/result/result.h"
#include "protocol/json/spanned.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::testnode {

// A node message as the fixture wrote it (its own key order, spacing and duplicates kept), with
// the places where the request's values go.
class ScriptedMessage {
 public:
  // `object` must be an object of `doc`.
  static Result<ScriptedMessage> from(const json::SpannedDoc& doc,
                                      const json::SpannedValue& object);
  // `object_text` must be one JSON object.
  static Result<ScriptedMessage> from_object_text(std::string_view object_text);

  // The text to send. `request` is the request as a JSON object, or null when there is none
  // (a pushed message): placeholders then become null and no request id is filled in.
  std::string render(const json::Value* request) const;

 private:
  struct Hole {
    enum class Kind { fill_null_id, insert_id, field };
    Kind kind = Kind::field;
    std::size_t at = 0;
    std::size_t length = 0;
    std::string field;
  };
  std::string text_;
  std::vector<Hole> holes_;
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
// How a connection ends: with the closing handshake (a close frame, then the client's), or dropped
// (the TCP connection ends with no close frame). `true` leaves the choice to where it is played:
// clean in a fixture's replies, dropped when pushed.
enum class CloseForm { as_played, clean, drop };
struct Close {
  CloseForm form = CloseForm::as_played;
};
// One raw tunnel frame: its header announcing `length` bytes, then `payload` (which may be
// shorter or longer). Sent only on tunnel connections.
struct TunnelFrame {
  std::uint8_t tag = 0;
  std::uint32_t length = 0;
  std::string payload;
};
struct Sleep {
  std::chrono::milliseconds duration{0};
};
}  // namespace reply

using Reply = std::variant<reply::Message, reply::BinaryOutput, reply::Chunked, reply::RawText,
                           reply::Close, reply::Sleep, reply::TunnelFrame>;

// One line pushed to the node: a node message or a directive, read as a fixture reply is.
// Errors say what is wrong with the line.
Result<Reply> parse_reply_line(std::string_view line);

// What the fixture says about one request.
struct Choice {
  enum class Kind {
    unscripted,  // the node answers by itself
    no_reply,
    replies,
  };
  Kind kind = Kind::unscripted;
  const std::vector<Reply>* replies = nullptr;
};

class Fixture {
 public:
  static Result<Fixture> parse(std::string_view text);
  static Result<Fixture> load(const std::filesystem::path& path);

  // `request` is the request as a JSON object; `call` counts the earlier requests of its type.
  Choice choose(std::string_view tag, const json::Value& request, std::size_t call) const;

  struct WhenEntry {
    // Field name to the value it must have; empty matches anything.
    std::vector<std::pair<std::string, json::Value>> when;
    std::vector<Reply> replies;
  };
  struct Script {
    enum class Form { replies, sequence, when, no_reply };
    Form form = Form::replies;
    // replies: one list; sequence: one list per call.
    std::vector<std::vector<Reply>> lists;
    std::vector<WhenEntry> entries;
  };

 private:
  std::map<std::string, Script, std::less<>> scripts_;
};

}  // namespace korvel::testnode
