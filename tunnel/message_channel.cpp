/*
 * Presents a TunnelStream as a net::MessageChannel, translating message kinds and errors both
 * ways. Data and control messages funnel into one helper that waits for room in the stream's
 * outbound queue, while receiving loops until it has text, binary data or an end to report. A null
 * stream_ is the closed state, which sending, receiving and closing test before they touch the
 * stream. Those coroutines also hold a shared pointer to the channel, so it must be owned by a
 * shared_ptr and outlives their suspensions.
 */
#include "tunnel/message_channel.h"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::tunnel {

namespace asio = boost::asio;

namespace {

net::WsError closed_error() {
  return net::WsError{net::WsError::Kind::closed, "the connection was closed"};
}

// The flag decides, not the error: a passed deadline arrives as an IoError of kind other, which
// its kind alone would not tell from a failure.
net::WsError send_error(const IoError& error, bool timed_out) {
  if (timed_out) return net::WsError{net::WsError::Kind::timed_out, error.message};
  return net::WsError{net::WsError::Kind::failed, error.message};
}

class TunnelChannel final : public net::MessageChannel,
                            public std::enable_shared_from_this<TunnelChannel> {
 public:
  TunnelChannel(std::unique_ptr<TunnelStream> stream, std::shared_ptr<void> keep)
      : executor_(stream->get_executor()), stream_(std::move(stream)), keep_(std::move(keep)) {}

  ~TunnelChannel() override {
    // The stream goes before what keeps its connection open.
    stream_.reset();
  }

  asio::any_io_executor get_executor() const override { return executor_; }

  asio::awaitable<Status<net::WsError>> send(net::MessageType type, std::string data,
                                             std::optional<TimePoint> deadline) override {
    const auto kind =
        type == net::MessageType::text ? TunnelMessage::Kind::text : TunnelMessage::Kind::binary;
    // Named: GCC 12 destroys a temporary made inside a co_await twice.
    TunnelMessage message{kind, std::move(data)};
    co_return co_await forward(std::move(message), deadline);
  }

  asio::awaitable<Status<net::WsError>> send_control(net::ControlKind kind,
                                                     std::string payload) override {
    const auto message_kind =
        kind == net::ControlKind::ping ? TunnelMessage::Kind::ping : TunnelMessage::Kind::pong;
    TunnelMessage message{message_kind, std::move(payload)};
    co_return co_await forward(std::move(message), std::nullopt);
  }

  asio::awaitable<Result<net::WsMessage, net::WsError>> receive(
      std::optional<TimePoint> deadline) override {
    const auto self = shared_from_this();
    for (;;) {
      if (!stream_) co_return closed_error();
      bool timed_out = false;
      auto next = co_await stream_->next(deadline, &timed_out);
      if (!next) co_return net::WsError{net::WsError::Kind::failed, next.error().message};
      // An empty result without the flag is the end of the stream. It also covers close_now during
      // the wait: destroying the stream releases the inbound receiver, so the pending pop returns
      // nothing.
      if (!*next) {
        if (timed_out) {
          co_return net::WsError{net::WsError::Kind::timed_out, "the deadline of the wait passed"};
        }
        co_return closed_error();
      }
      TunnelMessage& message = **next;
      switch (message.kind) {
        case TunnelMessage::Kind::text:
          co_return net::WsMessage{net::MessageType::text, std::move(message.data)};
        case TunnelMessage::Kind::binary:
          co_return net::WsMessage{net::MessageType::binary, std::move(message.data)};
        case TunnelMessage::Kind::ping:
        case TunnelMessage::Kind::pong: {
          const bool ping = message.kind == TunnelMessage::Kind::ping;
          if (!ping) ++pongs_;
          if (observer_)
            observer_(ping ? net::ControlKind::ping : net::ControlKind::pong, message.data);
          // The deadline is an absolute time, so going round again after a ping or pong does not
          // lengthen the caller's wait.
          continue;
        }
        case TunnelMessage::Kind::close:
        case TunnelMessage::Kind::raw:
          // A close frame sets the third member, which closed_error leaves out, so the two endings
          // stay distinguishable.
          co_return net::WsError{net::WsError::Kind::closed, "the connection was closed", true};
      }
    }
  }

  std::uint64_t pongs_received() const override { return pongs_; }

  void observe_control_frames(
      std::function<void(net::ControlKind, std::string_view)> observer) override {
    observer_ = std::move(observer);
  }

  void close_now() override { stream_.reset(); }

  asio::awaitable<void> close(std::chrono::milliseconds) override {
    const auto self = shared_from_this();
    if (stream_) {
      // Queued before the stream is dropped: the stream's destructor releases the sender but
      // leaves queued frames alone, so the writer still drains up to this close.
      TunnelMessage message{TunnelMessage::Kind::close, {}};
      (void)co_await stream_->send(std::move(message));
    }
    stream_.reset();
  }

 private:
  asio::awaitable<Status<net::WsError>> forward(TunnelMessage message,
                                                std::optional<TimePoint> deadline) {
    const auto self = shared_from_this();
    if (!stream_) co_return closed_error();
    bool timed_out = false;
    auto sent = co_await stream_->send(std::move(message), deadline, &timed_out);
    if (!sent) co_return send_error(sent.error(), timed_out);
    co_return Unit{};
  }

  // Declared before stream_ because the constructor reads it through the pointer it then moves; it
  // stays usable after stream_ is reset.
  asio::any_io_executor executor_;
  std::unique_ptr<TunnelStream> stream_;
  // Declared after stream_, so member destruction alone would drop it first; the destructor body
  // reverses that.
  std::shared_ptr<void> keep_;
  std::uint64_t pongs_ = 0;
  std::function<void(net::ControlKind, std::string_view)> observer_;
};

}  // namespace

std::shared_ptr<net::MessageChannel> tunnel_message_channel(std::unique_ptr<TunnelStream> stream,
                                                            std::shared_ptr<void> keep) {
  return std::make_shared<TunnelChannel>(std::move(stream), std::move(keep));
}

}  // namespace korvel::tunnel
