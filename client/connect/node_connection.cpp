#include "client/connect/node_connection.h"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "client/connect/pins.h"
#include "protocol/json/uuid.h"

namespace korvel::connect {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

std::chrono::milliseconds reply_timeout() {
  if (auto v = korvel_env("REPLY_TIMEOUT_SECS")) {
    char* end = nullptr;
    const long secs = std::strtol(v->c_str(), &end, 10);
    if (end != v->c_str() && *end == '\0' && secs > 0) return std::chrono::seconds(secs);
  }
  return kDefaultReplyTimeout;
}

std::string utf8_lossy(std::string_view bytes) {
  // Each maximal invalid subsequence becomes one U+FFFD, as the Unicode standard recommends.
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t good = 1;
    if (len != 0) {
      while (good < len && i + good < n) {
        const unsigned char b = p[i + good];
        const bool fits = good == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
        if (!fits) break;
        ++good;
      }
    }
    if (len != 0 && good == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += good;
  }
  return out;
}

namespace {

// A terminal output frame as the `output` message it stands for; other frames give none.
std::optional<ServerMessage> output_message(frames::ByteView bytes) {
  auto frame = frames::decode_binary_frame(bytes);
  if (!frame) return std::nullopt;
  auto* output = std::get_if<frames::OutputFrame>(&*frame);
  if (!output) return std::nullopt;
  ServerMessage::Output out;
  std::memcpy(out.session_id.bytes.data(), output->session_id.data(), 16);
  out.seq = output->seq;
  out.data = utf8_lossy(std::string_view(reinterpret_cast<const char*>(output->payload.data()),
                                         output->payload.size()));
  ServerMessage m;
  m.value = std::move(out);
  return m;
}

}  // namespace

NodeConnection::NodeConnection(net::WebSocket socket) : socket_(std::move(socket)) {}

asio::awaitable<Status<>> NodeConnection::send(const ClientMessage& request) {
  std::string text;
  text.reserve(128);
  text = write_client_message_json(request);
  auto sent = co_await socket_.send_text(text);
  if (!sent) co_return Error{"websocket send error", sent.error().message};
  co_return Unit{};
}

asio::awaitable<Result<ServerMessage>> NodeConnection::receive(bool with_output) {
  for (;;) {
    auto message = co_await socket_.receive();
    if (!message) {
      if (message.error().kind == net::WsError::Kind::closed) {
        co_return Error{"connection closed by server"};
      }
      co_return Error{fmt::format("websocket error: {}", message.error().message)};
    }
    std::string text;
    if (message->type == net::MessageType::text) {
      text = std::move(message->data);
    } else {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(message->data.data());
      auto step = chunks_.take_binary({bytes, message->data.size()});
      if (auto* joined = std::get_if<frames::step::Text>(&step)) {
        text.assign(joined->text());
      } else if (std::holds_alternative<frames::step::PassOn>(step)) {
        if (!with_output) continue;
        if (auto m = output_message({bytes, message->data.size()})) co_return std::move(*m);
        continue;
      } else if (auto* rebuilt = std::get_if<frames::step::Binary>(&step)) {
        if (!with_output) continue;
        if (auto m = output_message(rebuilt->bytes)) co_return std::move(*m);
        continue;
      } else {
        continue;  // a piece held for later, or a dropped message
      }
    }
    auto parsed = read_server_message(text, doc_);
    if (!parsed) co_return Error{"invalid server message", parsed.error().to_string()};
    co_return std::move(*parsed);
  }
}

std::string server_message_type_name(const ServerMessage& message) {
  return std::string(server_message_tag_name(message));
}

void print_client_notice(const proto::ClientNotice& notice, std::ostream& err) {
  const char* level = notice.level == proto::ClientNoticeLevel::Warning ? "warning" : "info";
  err << '[' << level << "] " << notice.message;
  if (notice.session_id) err << " [" << json::to_string(*notice.session_id) << ']';
  err << '\n';
  if (notice.detail) err << "          " << *notice.detail << '\n';
}

namespace {

asio::awaitable<Result<ServerMessage>> wait(NodeConnection& connection, const Accepts& accepts,
                                            std::ostream* err) {
  for (;;) {
    auto message = co_await connection.receive();
    if (!message) co_return std::move(message).error();
    if (accepts(*message) || holds<ServerMessage::Error>(*message)) co_return std::move(*message);
    if (auto* unsupported = std::get_if<ServerMessage::UnsupportedRequest>(&message->value)) {
      co_return Error{fmt::format("error: {}", unsupported->message)};
    }
    if (err) {
      if (auto* notice = std::get_if<ServerMessage::ClientNotice>(&message->value)) {
        print_client_notice(notice->notice, *err);
      }
    }
  }
}

asio::awaitable<Result<ServerMessage>> bounded(asio::awaitable<Result<ServerMessage>> op,
                                               std::chrono::milliseconds timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto result = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  if (result.index() == 1) {
    co_return Error{fmt::format("the node did not answer within {} seconds",
                                std::chrono::duration_cast<std::chrono::seconds>(timeout).count())};
  }
  co_return std::move(std::get<0>(result));
}

}  // namespace

asio::awaitable<Result<ServerMessage>> wait_for_reply(NodeConnection& connection, Accepts accepts,
                                                      std::ostream& err,
                                                      std::chrono::milliseconds timeout) {
  co_return co_await bounded(wait(connection, accepts, &err), timeout);
}

asio::awaitable<Result<ServerMessage>> wait_for_tool_reply(NodeConnection& connection,
                                                           Accepts accepts,
                                                           std::chrono::milliseconds timeout) {
  co_return co_await bounded(wait(connection, accepts, nullptr), timeout);
}

}  // namespace korvel::connect
