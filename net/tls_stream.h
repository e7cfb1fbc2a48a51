#pragma once

// A GnuTLS session over a Beast TCP stream, shaped as an Asio async stream so that
// websocket::stream<TlsStream> works the way websocket::stream<tcp_stream> does. Include this only
// from connection code: it pulls in Asio and Beast. Time-outs are set on the lowest layer
// (beast::get_lowest_layer(stream).expires_after(...)), as with any Beast stream.
//
// All operations on one stream must run on one strand (or a single-threaded io_context). As with
// other Asio streams, at most one read and one write may be outstanding at a time; the handshake
// and the shutdown run alone.

#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/detail/bounded_teardown.h"
#include "net/tls.h"
#include "net/websocket.h"

namespace korvel::net {

// Error codes from GnuTLS (negative GnuTLS error values).
const boost::system::error_category& gnutls_category();

namespace detail {

// GnuTLS works on two memory queues here: it pulls the ciphertext the socket delivered from
// `incoming` and pushes what it produces onto `outgoing`. The asynchronous operations below move
// bytes between the queues and the socket. Pushing never blocks, so GNUTLS_E_AGAIN from a session
// call always means "read more from the socket".
class TlsCore {
 public:
  static constexpr std::size_t kMaxRecordPlaintext = 16 * 1024;

  TlsCore(boost::beast::tcp_stream stream, TlsSession tls);
  TlsCore(const TlsCore&) = delete;
  TlsCore& operator=(const TlsCore&) = delete;

  // Points the session's input and output at the queues below; the constructor calls it.
  void attach_transport();

  // One step of the session. Results: GNUTLS_E_SUCCESS (or a byte count), GNUTLS_E_AGAIN when
  // more input is needed, or a fatal GnuTLS error.
  int handshake();  // a fatal failure also queues the alert that tells the peer why
  std::ptrdiff_t receive(boost::asio::mutable_buffer into);  // 0: the peer closed
  std::ptrdiff_t send(std::size_t scratch_bytes);            // sends the first bytes of `scratch`
  int bye();                                                 // queues close_notify

  boost::asio::mutable_buffer receive_space() { return boost::asio::buffer(receive_chunk_); }
  // Takes a socket read into `incoming`; false when the read failed (end of stream is not).
  bool take_received(const boost::system::error_code& ec, std::size_t n);
  bool incoming_ended() const { return incoming_eof_; }
  bool has_outgoing() const { return !outgoing_.empty(); }
  // Hands over the queued ciphertext, leaving `into`'s old content behind.
  void take_outgoing(std::vector<std::uint8_t>& into);

  boost::beast::tcp_stream next;
  TlsSession session;
  // A socket write is in flight; other writers wait on write_gate, which never expires and is
  // woken with cancel() when the write ends.
  bool writing = false;
  boost::asio::steady_timer write_gate;
  std::vector<std::uint8_t> scratch;

 private:
  static std::ptrdiff_t push(gnutls_transport_ptr_t self, const void* data, std::size_t size);
  static std::ptrdiff_t pull(gnutls_transport_ptr_t self, void* data, std::size_t size);
  static int pull_timeout(gnutls_transport_ptr_t self, unsigned int ms);

  std::vector<std::uint8_t> incoming_;
  std::size_t incoming_pos_ = 0;
  bool incoming_eof_ = false;
  bool starved_ = false;  // the last session call asked for input that was not there
  std::vector<std::uint8_t> outgoing_;
  std::array<std::uint8_t, kMaxRecordPlaintext + 512> receive_chunk_{};
};

template <class Self>
bool op_cancelled(Self& self) {
  return self.get_cancellation_state().cancelled() != boost::asio::cancellation_type::none;
}

// Writes everything queued, including what other operations add meanwhile, one socket write at a
// time.
struct FlushOp {
  TlsCore& core;
  std::vector<std::uint8_t> sending{};
  bool in_write = false;

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
    if (in_write) {
      in_write = false;
      core.writing = false;
      core.write_gate.cancel();
      if (ec) return self.complete(ec);
    }
    if (!core.has_outgoing()) return self.complete(boost::system::error_code{});
    if (core.writing) {
      if (op_cancelled(self)) return self.complete(boost::asio::error::operation_aborted);
      core.write_gate.async_wait(std::move(self));
      return;
    }
    core.take_outgoing(sending);
    core.writing = true;
    in_write = true;
    boost::asio::async_write(core.next, boost::asio::buffer(sending), std::move(self));
  }
};

template <class Handler>
void async_flush(TlsCore& core, Handler&& handler) {
  boost::asio::async_compose<Handler, void(boost::system::error_code)>(FlushOp{core}, handler,
                                                                       core.next);
}

enum class Step { start, received, flushed, alerted, posted };

struct HandshakeOp {
  TlsCore& core;
  Step step = Step::start;
  int result = 0;

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
    switch (step) {
      case Step::received:
        if (!core.take_received(ec, n)) return self.complete(ec);
        break;
      case Step::flushed:
        if (ec) return self.complete(ec);
        if (result == GNUTLS_E_SUCCESS) return self.complete(boost::system::error_code{});
        step = Step::received;
        core.next.async_read_some(core.receive_space(), std::move(self));
        return;
      case Step::alerted:
        // Whether the alert went out or not, the handshake failed for its own reason.
        return self.complete(boost::system::error_code(result, gnutls_category()));
      default:
        break;
    }
    result = core.handshake();
    step = result < 0 && result != GNUTLS_E_AGAIN ? Step::alerted : Step::flushed;
    async_flush(core, std::move(self));
  }
};

struct ReadOp {
  TlsCore& core;
  boost::asio::mutable_buffer buffer;
  Step step = Step::start;
  bool suspended = false;
  boost::system::error_code result_ec{};
  std::size_t result_n = 0;

  // Completing before the first asynchronous step would call the handler from inside the
  // initiating function, which Asio forbids; such results go through a post.
  template <class Self>
  void finish(Self& self, boost::system::error_code ec, std::size_t n) {
    if (suspended) return self.complete(ec, n);
    result_ec = ec;
    result_n = n;
    step = Step::posted;
    boost::asio::post(core.next.get_executor(), std::move(self));
  }

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
    switch (step) {
      case Step::start:
        if (buffer.size() == 0) return finish(self, {}, 0);
        break;
      case Step::received:
        suspended = true;
        if (!core.take_received(ec, n)) return finish(self, ec, 0);
        break;
      case Step::flushed:
        suspended = true;
        // Plaintext already taken from the session is delivered; a broken socket shows on the
        // next operation.
        if (result_n > 0) return finish(self, {}, result_n);
        if (ec) return finish(self, ec, 0);
        break;
      case Step::posted:
        return self.complete(result_ec, result_n);
      case Step::alerted:
        return;
    }
    const std::ptrdiff_t r = core.receive(buffer);
    if (r > 0) {
      result_n = static_cast<std::size_t>(r);
      if (!core.has_outgoing()) return finish(self, {}, result_n);
      step = Step::flushed;
      return async_flush(core, std::move(self));
    }
    if (r == 0) return finish(self, boost::asio::error::eof, 0);
    if (r != GNUTLS_E_AGAIN) {
      return finish(self, boost::system::error_code(static_cast<int>(r), gnutls_category()), 0);
    }
    // Post-handshake messages (a key update) may need an answer before more arrives.
    if (core.has_outgoing()) {
      step = Step::flushed;
      return async_flush(core, std::move(self));
    }
    if (core.incoming_ended()) return finish(self, boost::asio::error::eof, 0);
    step = Step::received;
    core.next.async_read_some(core.receive_space(), std::move(self));
  }
};

struct WriteOp {
  TlsCore& core;
  std::size_t size;
  Step step = Step::start;
  std::size_t sent = 0;
  boost::system::error_code result_ec{};

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
    switch (step) {
      case Step::flushed:
        if (ec) return self.complete(ec, 0);
        return self.complete(boost::system::error_code{}, sent);
      case Step::posted:
        return self.complete(result_ec, 0);
      default:
        break;
    }
    const std::ptrdiff_t r = size > 0 ? core.send(size) : 0;
    if (r <= 0) {
      // Nothing to send, or a failure that left nothing queued: answer through a post.
      if (r < 0) result_ec = boost::system::error_code(static_cast<int>(r), gnutls_category());
      step = Step::posted;
      return boost::asio::post(core.next.get_executor(), std::move(self));
    }
    sent = static_cast<std::size_t>(r);
    step = Step::flushed;
    async_flush(core, std::move(self));
  }
};

struct ShutdownOp {
  TlsCore& core;
  Step step = Step::start;
  boost::system::error_code result_ec{};

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
    switch (step) {
      case Step::flushed:
        return self.complete(ec);
      case Step::posted:
        return self.complete(result_ec);
      default:
        break;
    }
    if (const int r = core.bye(); r < 0) {
      result_ec = boost::system::error_code(r, gnutls_category());
    }
    if (!core.has_outgoing()) {
      step = Step::posted;
      return boost::asio::post(core.next.get_executor(), std::move(self));
    }
    step = Step::flushed;
    async_flush(core, std::move(self));
  }
};

}  // namespace detail

class TlsStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  TlsStream(next_layer_type next, TlsSession session);
  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();

  executor_type get_executor() noexcept { return core_->next.get_executor(); }
  next_layer_type& next_layer() noexcept { return core_->next; }
  const next_layer_type& next_layer() const noexcept { return core_->next; }
  const TlsSession& session() const noexcept { return core_->session; }

  // Sends close_notify synchronously; only for a caller that owns the stream alone.
  void shutdown(boost::system::error_code& ec);

  template <class Token>
  auto async_handshake(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        detail::HandshakeOp{*core_}, token, core_->next);
  }

  // Sends close_notify; the TCP connection stays open.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        detail::ShutdownOp{*core_}, token, core_->next);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    boost::asio::mutable_buffer target;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (boost::asio::mutable_buffer b(*it); b.size() > 0) {
        target = b;
        break;
      }
    }
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::ReadOp{*core_, target}, token, core_->next);
  }

  // Gathers up to one record's worth of the buffers, so a frame header and its payload travel in
  // one record instead of one record each.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    const std::size_t n = boost::asio::buffer_copy(boost::asio::buffer(core_->scratch), buffers);
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::WriteOp{*core_, n}, token, core_->next);
  }

 private:
  std::unique_ptr<detail::TlsCore> core_;
};

// Closing a WebSocket over TLS: close_notify, then the TCP teardown Beast does for plain streams.
void teardown(boost::beast::role_type role, TlsStream& stream, boost::system::error_code& ec);

namespace detail {

template <class Handler>
struct TlsTeardownOp {
  TlsStream& stream;
  boost::beast::role_type role;
  Handler handler;
  bool shut = false;

  void operator()(boost::system::error_code ec = {}) {
    if (!shut) {
      // Whether close_notify went out or not, the TCP connection is closed the usual way.
      shut = true;
      async_bounded_teardown(role, stream.next_layer(), kClosingHandshakeLimit, std::move(*this));
      return;
    }
    std::move(handler)(ec);
  }

  using executor_type = boost::asio::associated_executor_t<Handler, TlsStream::executor_type>;
  executor_type get_executor() const noexcept {
    return boost::asio::get_associated_executor(handler, stream.get_executor());
  }
  using allocator_type = boost::asio::associated_allocator_t<Handler>;
  allocator_type get_allocator() const noexcept {
    return boost::asio::get_associated_allocator(handler);
  }
};

}  // namespace detail

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, TlsStream& stream, TeardownHandler&& handler) {
  using Handler = std::decay_t<TeardownHandler>;
  // close_notify is bounded like the rest of the closing handshake.
  stream.next_layer().expires_after(kClosingHandshakeLimit);
  stream.async_shutdown(
      detail::TlsTeardownOp<Handler>{stream, role, std::forward<TeardownHandler>(handler), false});
}

}  // namespace korvel::net
