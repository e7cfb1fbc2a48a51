#pragma once

// The first step of reading a node connection, with no waiting in it: each WebSocket message
// becomes the node message it carries, or nothing yet. Text messages are JSON texts; Chunk frames
// are joined into the JSON text they carry and Output-Part frames into the Output frame that ends
// them (within the limits of frames::ChunkedMessageReader); a terminal Output frame becomes the
// terminal output it carries, its bytes as they came (a reader of messages takes it as an
// `output` message). Every other binary frame, and one that does not decode, gives nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/websocket.h"
#include "protocol/frames.h"
#include "protocol/json/buffered.h"
#include "protocol/json/read_error.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"

namespace korvel::node {

// A JSON text from the node, not read yet.
struct NodeText {
  std::string text;
};
// A terminal Output frame, read: its session, its number and its bytes as the session wrote
// them, which need not be whole UTF-8 characters (one may be cut between two frames).
struct TerminalOutput {
  json::Uuid session_id;
  std::uint64_t seq = 0;
  std::string bytes;
};
using Incoming = std::variant<NodeText, TerminalOutput>;

// Reads the JSON text of a node message on the buffered road alone. A command reads a few
// messages; the faster road straight from the text is worth its size (most of the protocol's
// code) to a program that reads a stream of them, not to one whose every start maps it.
json::ReadResult<ServerMessage> read_node_text(std::string_view text, json::BufferedDoc& doc);

// A terminal Output frame as it came. None for any other frame and for bytes that do not decode.
std::optional<TerminalOutput> terminal_output_from_frame(frames::ByteView bytes);
// Terminal output as the `output` message it stands for: its bytes as text, each ill-formed
// UTF-8 sequence replaced by U+FFFD.
ServerMessage::Output output_message(TerminalOutput output);
// Both, for a frame.
std::optional<ServerMessage::Output> output_from_frame(frames::ByteView bytes);

class IncomingFrames {
 public:
  IncomingFrames() = default;
  explicit IncomingFrames(const frames::ReaderLimits& limits) : chunks_(limits) {}

  std::optional<Incoming> take(net::WsMessage message);

  // The memory held for messages still arriving in pieces.
  std::size_t held_bytes() const { return chunks_.held_capacity(); }

 private:
  frames::ChunkedMessageReader chunks_;
};

}  // namespace korvel::node
