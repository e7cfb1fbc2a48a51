#include "node/incoming.h"

#include <cstring>
#include <utility>

#include "core/text/utf8.h"
#include "protocol/terminals.h"

namespace korvel::node {

std::optional<TerminalOutput> terminal_output_from_frame(frames::ByteView bytes) {
  auto frame = frames::decode_binary_frame(bytes);
  if (!frame) return std::nullopt;
  const auto* output = std::get_if<frames::OutputFrame>(&*frame);
  if (output == nullptr) return std::nullopt;
  TerminalOutput read;
  std::memcpy(read.session_id.bytes.data(), output->session_id.data(), 16);
  read.seq = output->seq;
  read.bytes.assign(reinterpret_cast<const char*>(output->payload.data()), output->payload.size());
  return read;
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
    output = terminal_output_from_frame(bytes);
  } else if (auto* rebuilt = std::get_if<frames::step::Binary>(&step)) {
    output = terminal_output_from_frame(rebuilt->bytes);
  }
  // Parts held for later, dropped messages and other frames give nothing to act on.
  if (!output) return std::nullopt;
  return Incoming{std::move(*output)};
}

}  // namespace korvel::node
