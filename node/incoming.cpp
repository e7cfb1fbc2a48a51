#include "node/incoming.h"

#include <cstring>
#include <utility>

#include "core/text/utf8.h"
#include "protocol/terminals.h"

namespace korvel::node {

namespace {

TerminalOutput output_of(const frames::OutputHeader& header, std::string bytes) {
  TerminalOutput read;
  std::memcpy(read.session_id.bytes.data(), header.session_id.data(), 16);
  read.seq = header.seq;
  read.bytes = std::move(bytes);
  return read;
}

// The Output frame that `message` is, as terminal output made of the message's own bytes, the
// frame's header taken off in place: a chunk of a session's output is neither copied nor given
// room of its own on its way in.
std::optional<TerminalOutput> terminal_output_in(std::string message) {
  const auto header = frames::output_header(frames::bytes_of(message));
  if (!header) return std::nullopt;
  message.erase(0, frames::kOutputFrameMinSize);
  return output_of(*header, std::move(message));
}

}  // namespace

std::optional<TerminalOutput> terminal_output_from_frame(frames::ByteView bytes) {
  const auto header = frames::output_header(bytes);
  if (!header) return std::nullopt;
  const frames::ByteView payload = bytes.subspan(frames::kOutputFrameMinSize);
  return output_of(*header,
                   std::string(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

ServerMessage::Output output_message(TerminalOutput output) {
  ServerMessage::Output message;
  message.session_id = output.session_id;
  message.seq = output.seq;
  message.data = utf8_lossy(output.bytes);
  return message;
}

std::optional<ServerMessage::Output> output_from_frame(frames::ByteView bytes) {
  auto output = terminal_output_from_frame(bytes);
  if (!output) return std::nullopt;
  return output_message(std::move(*output));
}

json::ReadResult<ServerMessage> read_node_text(std::string_view text, json::BufferedDoc& doc) {
  return read_server_message_buffered(text, doc);
}

std::optional<Incoming> IncomingFrames::take(net::WsMessage message) {
  if (message.type == net::MessageType::text) return NodeText{std::move(message.data)};
  const frames::ByteView bytes{reinterpret_cast<const std::uint8_t*>(message.data.data()),
                               message.data.size()};
  auto step = chunks_.take_binary(bytes);
  if (auto* joined = std::get_if<frames::step::Text>(&step)) {
    return NodeText{std::move(joined->bytes)};
  }
  std::optional<TerminalOutput> output;
  if (std::holds_alternative<frames::step::PassOn>(step)) {
    output = terminal_output_in(std::move(message.data));
  } else if (auto* rebuilt = std::get_if<frames::step::Binary>(&step)) {
    output = terminal_output_from_frame(rebuilt->bytes);
  }
  // Parts held for later, dropped messages and other frames give nothing to act on.
  if (!output) return std::nullopt;
  return Incoming{std::move(*output)};
}

}  // namespace korvel::node
