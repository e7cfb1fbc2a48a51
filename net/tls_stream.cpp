/*
 * Moves ciphertext between the memory queues of TlsCore and the socket, and closes a stream
 * synchronously. Socket reads are appended for pull() to consume, and what push() queued is taken
 * out whole for writing. On closing, close_notify is queued and written before the TCP teardown.
 */
#include "net/tls_stream.h"

#include <boost/asio/write.hpp>

namespace korvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace detail {

TlsCore::TlsCore(beast::tcp_stream stream, TlsSession tls)
    : next(std::move(stream)),
      session(std::move(tls)),
      write_gate(next.get_executor(), asio::steady_timer::time_point::max()),
      scratch(kMaxRecordPlaintext) {
  attach_transport();
}

bool TlsCore::take_received(const error_code& ec, std::size_t n) {
  // End of stream counts as success so that the session runs once more: pull() then returns 0 and
  // GnuTLS judges what the end means.
  if (ec == asio::error::eof) {
    incoming_eof_ = true;
    return true;
  }
  if (ec) return false;
  incoming_.insert(incoming_.end(), receive_chunk_.begin(), receive_chunk_.begin() + n);
  return true;
}

void TlsCore::take_outgoing(std::vector<std::uint8_t>& into) {
  into.clear();
  into.swap(outgoing_);
}

}  // namespace detail

// GnuTLS holds the address of the core for its callbacks. On the heap that address survives a move
// of the stream, which moves only the pointer.
TlsStream::TlsStream(next_layer_type next, TlsSession session)
    : core_(std::make_unique<detail::TlsCore>(std::move(next), std::move(session))) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

void TlsStream::shutdown(error_code& ec) {
  ec = {};
  if (const int r = core_->bye(); r < 0) {
    ec = error_code(r, gnutls_category());
    return;
  }
  std::vector<std::uint8_t> sending;
  core_->take_outgoing(sending);
  asio::write(core_->next.socket(), asio::buffer(sending), ec);
}

void teardown(beast::role_type role, TlsStream& stream, error_code& ec) {
  error_code ignored;
  stream.shutdown(ignored);
  beast::websocket::teardown(role, stream.next_layer().socket(), ec);
}

}  // namespace korvel::net
