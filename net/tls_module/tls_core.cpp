// The GnuTLS side of TlsCore: the session steps and the transport callbacks. Part of the TLS
// module.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "net/tls_stream.h"

namespace korvel::net {

namespace {

class GnutlsCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "gnutls"; }
  std::string message(int code) const override { return gnutls_error_text(code); }
};

// GnuTLS also answers "again" after it dealt with a message that carried no data for the caller
// (a TLS 1.3 session ticket, say), while the next record may already sit in its buffer where no
// socket read would ever announce it. So "again" counts as "read the socket" only when the
// session actually ran out of input; otherwise the call is repeated.
template <class Call>
auto until_starved(bool& starved, Call call) {
  constexpr int kMaxRepeats = 1024;  // each repeat consumes a buffered record; this is plenty
  for (int i = 0;; ++i) {
    starved = false;
    const auto r = call();
    if (r == GNUTLS_E_INTERRUPTED || r == GNUTLS_E_WARNING_ALERT_RECEIVED) continue;
    if (r != GNUTLS_E_AGAIN || starved) return r;
    if (i == kMaxRepeats) return decltype(r){GNUTLS_E_INTERNAL_ERROR};
  }
}

}  // namespace

const boost::system::error_category& gnutls_category() {
  static const GnutlsCategory category;
  return category;
}

namespace detail {

void TlsCore::attach_transport() {
  gnutls_session_t s = session.get();
  gnutls_transport_set_ptr(s, this);
  gnutls_transport_set_push_function(s, &TlsCore::push);
  gnutls_transport_set_pull_function(s, &TlsCore::pull);
  gnutls_transport_set_pull_timeout_function(s, &TlsCore::pull_timeout);
}

std::ptrdiff_t TlsCore::push(gnutls_transport_ptr_t self, const void* data, std::size_t size) {
  auto& core = *static_cast<TlsCore*>(self);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  core.outgoing_.insert(core.outgoing_.end(), bytes, bytes + size);
  return static_cast<std::ptrdiff_t>(size);
}

std::ptrdiff_t TlsCore::pull(gnutls_transport_ptr_t self, void* data, std::size_t size) {
  auto& core = *static_cast<TlsCore*>(self);
  const std::size_t available = core.incoming_.size() - core.incoming_pos_;
  if (available == 0) {
    if (core.incoming_eof_) return 0;
    core.starved_ = true;
    gnutls_transport_set_errno(core.session.get(), EAGAIN);
    return -1;
  }
  const std::size_t n = std::min(size, available);
  std::memcpy(data, core.incoming_.data() + core.incoming_pos_, n);
  core.incoming_pos_ += n;
  if (core.incoming_pos_ == core.incoming_.size()) {
    core.incoming_.clear();
    core.incoming_pos_ = 0;
  }
  return static_cast<std::ptrdiff_t>(n);
}

// Non-blocking: answers at once whether a pull would find something.
int TlsCore::pull_timeout(gnutls_transport_ptr_t self, unsigned int) {
  const auto& core = *static_cast<const TlsCore*>(self);
  return core.incoming_.size() > core.incoming_pos_ || core.incoming_eof_ ? 1 : 0;
}

int TlsCore::handshake() {
  const int r = until_starved(starved_, [this] { return gnutls_handshake(session.get()); });
  if (r < 0 && r != GNUTLS_E_AGAIN) gnutls_alert_send_appropriate(session.get(), r);
  return r;
}

std::ptrdiff_t TlsCore::receive(boost::asio::mutable_buffer into) {
  const std::ptrdiff_t r = until_starved(starved_, [this, into] {
    return gnutls_record_recv(session.get(), into.data(), into.size());
  });
  // The peer went away without close_notify. WebSocket framing has its own close handshake, so
  // for the layer above this is the end of the stream like any other. GnuTLS names an end that
  // falls inside a record a bad record length, though no byte of it was wrong: the end of the
  // stream too, not a fault of the data.
  const bool ended_inside_a_record =
      r == GNUTLS_E_UNEXPECTED_PACKET_LENGTH && incoming_eof_ && incoming_pos_ == incoming_.size();
  return r == GNUTLS_E_PREMATURE_TERMINATION || ended_inside_a_record ? 0 : r;
}

std::ptrdiff_t TlsCore::send(std::size_t scratch_bytes) {
  std::ptrdiff_t r = 0;
  do {
    r = gnutls_record_send(session.get(), scratch.data(), std::min(scratch_bytes, scratch.size()));
  } while (r == GNUTLS_E_INTERRUPTED);
  // Pushing never blocks, so "again" cannot mean a full socket; it would be a broken session.
  return r == GNUTLS_E_AGAIN ? GNUTLS_E_INTERNAL_ERROR : r;
}

int TlsCore::bye() {
  int r = 0;
  do {
    r = gnutls_bye(session.get(), GNUTLS_SHUT_WR);
  } while (r == GNUTLS_E_INTERRUPTED);
  return r == GNUTLS_E_AGAIN ? 0 : r;
}

}  // namespace detail

}  // namespace korvel::net
