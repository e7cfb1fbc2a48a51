/*
 * Runs QUIC connections over one UDP socket, with each packet wrapped in a relay datagram, using
 * ngtcp2 for the protocol and GnuTLS for the keys. A datagram goes from the receive loop to the
 * endpoint core, which unwraps it and finds the connection by its connection id; the connection's
 * callbacks fill stream buffers and wake waiting coroutines. Writes queue bytes and schedule a
 * flush, which builds packets and emits them through the connection's way back. Nothing is locked,
 * so everything must run on one executor without overlap. Connections and the core refer to each
 * other until a connection terminates.
 */
#include "tunnel/quic/endpoint.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

#include "core/asio_helpers.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "net/cloexec_socket.h"
#include "net/name_lookup.h"
#include "net/tls.h"
#include "tunnel/quic/relay_wire.h"

namespace korvel::tunnel::quic {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

// The length of the connection ids issued here. Short-header packets do not carry the length of
// their id, so dispatch must decode with this same value to find the connection.
constexpr std::size_t kCidSize = 16;
// The largest datagram sent; path MTU discovery finds what a path really carries (a loopback or
// LAN path much more than the 1200 bytes every path must).
constexpr std::size_t kPacketSize = 16384;
constexpr int kSocketBuffer = 4 * 1024 * 1024;
// Bytes a stream keeps written but not yet acknowledged before a write waits.
constexpr std::uint64_t kSendWindow = 4 * 1024 * 1024;
// What a peer may send on one stream before the application reads. Four streams with full windows
// use up the connection's 16 MiB, and four is also the number of streams an accepting side grants.
constexpr std::uint64_t kStreamWindow = 4 * 1024 * 1024;
constexpr std::uint64_t kConnectionWindow = 16 * 1024 * 1024;
// Past the desktop's own judgement of a silent node (given up after 90 s), so that a connection
// over the tunnel ends by the same rule as one over TCP; the keep-alive holds a live one open.
constexpr std::chrono::seconds kIdleLimit{100};
constexpr std::chrono::seconds kKeepAlive{10};
constexpr std::chrono::seconds kRegistrationRefresh{15};
constexpr std::chrono::milliseconds kRegistrationRetry{300};
// How long a connection nobody uses any more waits for its last bytes to be acknowledged.
constexpr std::chrono::seconds kLingerLimit{3};
// Used by both sides: TLS 1.3 alone, Ed25519 signatures, and a raw public key in place of a server
// certificate. A change here changes which peers can still complete a handshake.
constexpr const char* kPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-SIGN-ALL:+SIGN-EDDSA-ED25519:-CTYPE-ALL:+CTYPE-SRV-RAWPK:"
    "%DISABLE_TLS13_COMPAT_MODE";

// Steady-clock nanoseconds. time_of turns such a value back, so an expiry computed by ngtcp2 can
// be given to an asio timer of the same clock.
ngtcp2_tstamp timestamp() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

Clock::time_point time_of(ngtcp2_tstamp ts) {
  return Clock::time_point(std::chrono::nanoseconds(ts));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Many waiters, woken together; each looks at the state again. The Gate shares each waiter's
// timer: a waiting coroutine destroyed without being resumed (its executor torn down) leaves the
// timer alive until its entry is gone, so a later wake never reaches freed memory.
class Gate {
 public:
  explicit Gate(asio::any_io_executor executor) : executor_(executor) {}
  asio::awaitable<void> wait(std::optional<Clock::time_point> deadline) {
    // Without a deadline the timer is set to the end of time, and a wake is what ends the wait.
    // The caller is not told which of the two happened, so it has to test its condition again.
    auto timer = std::make_shared<asio::steady_timer>(executor_,
                                                      deadline.value_or(Clock::time_point::max()));
    const Entry entry(waiters_, timer);
    co_await timer->async_wait(kNoThrow);
  }
  void wake() {
    // Cancelling queues the completions instead of running them here, so no waiter removes its
    // entry while this loop walks the list.
    for (const auto& timer : waiters_) timer->cancel();
  }

 private:
  using Waiters = std::vector<std::shared_ptr<asio::steady_timer>>;
  // A waiter's place in the list for as long as its frame lives, resumed or destroyed.
  class Entry {
   public:
    Entry(Waiters& waiters, std::shared_ptr<asio::steady_timer> timer)
        : waiters_(waiters), timer_(timer.get()) {
      waiters_.push_back(std::move(timer));
    }
    ~Entry() {
      // Matched by address, which is unique while the list still shares the timer. Other waiters
      // may have come or gone since, so a remembered position would not do.
      std::erase_if(waiters_, [this](const auto& t) { return t.get() == timer_; });
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    Waiters& waiters_;
    const asio::steady_timer* timer_;
  };

  asio::any_io_executor executor_;
  Waiters waiters_;
};

// Both directions of one stream. While it is open, acked <= sent <= queued holds: with 100 bytes
// queued, 60 sent and 40 acknowledged, 40 await sending and 20 an acknowledgement.
struct StreamState {
  // Receiving.
  std::string received;
  // The first unread byte in received; what lies before it has been handed out and waits to be
  // erased.
  std::size_t read_at = 0;
  bool fin_received = false;
  // Sending: pieces by their stream offset, kept until acknowledged.
  std::deque<std::pair<std::uint64_t, std::string>> pieces;
  std::uint64_t queued = 0;  // bytes given to the stream so far
  std::uint64_t sent = 0;    // bytes handed to QUIC
  std::uint64_t acked = 0;
  bool fin_wanted = false;
  bool fin_sent = false;
  // Set when ngtcp2 refuses data for this stream, so that one flush does not pick it again and
  // again. The next flush clears it, as does new credit for the stream.
  bool blocked = false;
  bool closed = false;
  // The living sender and receiver objects of this stream. The connection does not start closing
  // for lack of use while one is left.
  int halves = 0;
};

// The id's raw bytes serve as a map key; the explicit size keeps zero bytes inside an id from
// cutting it short.
std::string cid_key(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

udp::endpoint as_socket_endpoint(const udp::endpoint& to, bool v6_socket) {
  // A dual-stack socket takes IPv4 destinations in their mapped IPv6 form. receive applies the
  // reverse mapping to senders.
  if (v6_socket && to.address().is_v4()) {
    return {asio::ip::make_address_v6(asio::ip::v4_mapped, to.address().to_v4()), to.port()};
  }
  return to;
}

}  // namespace

class QuicConn;

// What the receive loop, the connections and the public endpoint share. The connection table owns
// its connections and they own the core, a cycle that lasts until terminate or close empties the
// table entries.
class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(asio::any_io_executor executor, udp::socket socket)
      : executor(executor), socket(std::move(socket)), changed(executor) {}

  asio::any_io_executor executor;
  udp::socket socket;
  // Whether the socket is IPv6 and dual-stack; it governs the address mapping in both directions.
  bool v6 = false;
  identity::NodeKey id{};
  Ed25519Seed seed{};
  bool accepting = false;
  std::shared_ptr<const net::RpkServerConfig> server_config;
  std::vector<std::string> alpns;
  QuicEndpoint::StreamHandler on_stream;
  // One entry per connection id, so the same connection can appear several times. Code that walks
  // the table must cope with repeats.
  std::map<std::string, std::shared_ptr<QuicConn>> by_cid;
  // Connections that read packets since the last flush.
  std::vector<std::shared_ptr<QuicConn>> touched;
  // The relay this endpoint is registered with.
  std::optional<udp::endpoint> relay;
  bool registered = false;
  Gate changed;
  bool closed = false;

  void send_to(const udp::endpoint& to, std::span<const std::uint8_t> bytes) {
    // The relay's address was judged when it was resolved; a group address or none is refused
    // here too, whatever led to it.
    if (!net::may_send_to(to.address(), to.port(), net::NamedBy::user)) return;
    boost::system::error_code ignored;
    // A full socket buffer loses the datagram, as the network may; QUIC sends it again.
    socket.send_to(asio::buffer(bytes.data(), bytes.size()), as_socket_endpoint(to, v6), 0,
                   ignored);
  }

  void add_cid(const std::string& key, const std::shared_ptr<QuicConn>& conn) {
    by_cid[key] = conn;
  }
  void remove_cid(const std::string& key) { by_cid.erase(key); }

  void close();
  // One datagram as the socket handed it over: too long ones are dropped, a mapped IPv4 sender
  // is taken as the IPv4 one.
  void receive(std::span<const std::uint8_t> bytes, udp::endpoint from);
  // Sends what the connections that took packets since the last flush have to say.
  void flush_touched();
  void on_datagram(std::span<const std::uint8_t> bytes, const udp::endpoint& from);
  void dispatch(std::span<const std::uint8_t> packet, const udp::endpoint& remote,
                std::function<void(std::span<const std::uint8_t>)> emit);
};

// One QUIC connection, either side.
class QuicConn : public std::enable_shared_from_this<QuicConn> {
 public:
  QuicConn(std::shared_ptr<EndpointCore> core, bool server, udp::endpoint remote,
           std::function<void(std::span<const std::uint8_t>)> emit)
      : core_(std::move(core)),
        server_(server),
        emit_(std::move(emit)),
        timer_(core_->executor),
        linger_(core_->executor),
        changed_(core_->executor) {
    // GnuTLS callbacks get this reference through the session pointer. The connection is looked up
    // at the call, since conn_ is still null when the session is configured.
    ref_.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
      return static_cast<QuicConn*>(ref->user_data)->conn_;
    };
    ref_.user_data = this;
    boost::system::error_code ignored;
    auto local = core_->socket.local_endpoint(ignored);
    // path_ keeps pointers into local_ and remote_, so the addresses are copied into members and
    // the object must stay at one place in memory.
    std::memcpy(&local_, local.data(), local.size());
    local_len_ = static_cast<ngtcp2_socklen>(local.size());
    const udp::endpoint mapped = as_socket_endpoint(remote, core_->v6);
    std::memcpy(&remote_, mapped.data(), mapped.size());
    remote_len_ = static_cast<ngtcp2_socklen>(mapped.size());
    path_.local = {reinterpret_cast<ngtcp2_sockaddr*>(&local_), local_len_};
    path_.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&remote_), remote_len_};
    path_.user_data = nullptr;
  }

  ~QuicConn() {
    // The connection goes first because it holds the session as its TLS handle, and the
    // credentials last because the session only points to them. An accepted connection leaves both
    // null; its session belongs to server_session_.
    if (conn_) ngtcp2_conn_del(conn_);
    if (session_) gnutls_deinit(session_);
    if (credentials_) gnutls_certificate_free_credentials(credentials_);
  }

  // --- set-up -----------------------------------------------------------------------------------

  Status<> start_client(const identity::NodeKey& node, const std::string& alpn) {
    // Stored before the handshake, as verify_node_key compares the presented key with it.
    expected_ = node;
    if (int rc = gnutls_certificate_allocate_credentials(&credentials_); rc < 0) {
      return Error("TLS credentials", gnutls_strerror(rc));
    }
    if (int rc = gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_ENABLE_RAWPK |
                                            GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS);
        rc < 0) {
      return Error("TLS session", gnutls_strerror(rc));
    }
    if (int rc = gnutls_priority_set_direct(session_, kPriorities, nullptr); rc < 0) {
      return Error("TLS priorities", gnutls_strerror(rc));
    }
    gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
    // A raw public key has no certificate chain to check; this callback's comparison with the
    // wanted node id is what authenticates the server.
    gnutls_session_set_verify_function(session_, &QuicConn::verify_node_key);
    if (ngtcp2_crypto_gnutls_configure_client_session(session_) != 0) {
      return make_error("QUIC TLS session");
    }
    gnutls_session_set_ptr(session_, &ref_);
    alpn_ = alpn;
    gnutls_datum_t name{reinterpret_cast<unsigned char*>(alpn_.data()),
                        static_cast<unsigned>(alpn_.size())};
    // Mandatory: without an agreed protocol the handshake fails instead of continuing with none.
    gnutls_alpn_set_protocols(session_, &name, 1, GNUTLS_ALPN_MANDATORY);

    ngtcp2_cid dcid, scid;
    // The server's own id is not known yet, so the first packets carry a random one. start_server
    // enters that id in its table too, which lets repeated first packets find the connection they
    // already opened.
    dcid.datalen = 18;
    crypto::random_bytes({dcid.data, dcid.datalen});
    scid.datalen = kCidSize;
    crypto::random_bytes({scid.data, scid.datalen});
    auto callbacks = make_callbacks();
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    defaults(settings, params);
    // A dialled connection grants the peer no streams; the dialer opens them.
    params.initial_max_streams_bidi = 0;
    if (int rc = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path_, NGTCP2_PROTO_VER_V1,
                                        &callbacks, &settings, &params, nullptr, this);
        rc != 0) {
      return Error("QUIC connection", ngtcp2_strerror(rc));
    }
    ngtcp2_conn_set_tls_native_handle(conn_, session_);
    ngtcp2_conn_set_keep_alive_timeout(conn_, std::chrono::nanoseconds(kKeepAlive).count());
    // Hands the table a shared owner, so the connection must already be held by a shared_ptr. From
    // here on, dropping the caller's pointer does not destroy it.
    core_->add_cid(cid_key(scid.data, scid.datalen), shared_from_this());
    cids_.push_back(cid_key(scid.data, scid.datalen));
    return Unit{};
  }

  Status<> start_server(const ngtcp2_pkt_hd& hd) {
    KORVEL_ASSIGN_OR_RETURN(auto session, core_->server_config->new_session());
    server_session_ = std::make_unique<net::TlsSession>(std::move(session));
    // Borrowed; server_session_ owns the session and outlives conn_.
    gnutls_session_t raw = server_session_->get();
    if (ngtcp2_crypto_gnutls_configure_server_session(raw) != 0) {
      return make_error("QUIC TLS session");
    }
    gnutls_session_set_ptr(raw, &ref_);
    std::vector<gnutls_datum_t> names;
    for (std::string& alpn : core_->alpns) {
      names.push_back(
          {reinterpret_cast<unsigned char*>(alpn.data()), static_cast<unsigned>(alpn.size())});
    }
    // With server precedence the order of the configured names decides when a client offers
    // several of them.
    gnutls_alpn_set_protocols(raw, names.data(), static_cast<unsigned>(names.size()),
                              GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE);
    ngtcp2_cid scid;
    scid.datalen = kCidSize;
    crypto::random_bytes({scid.data, scid.datalen});
    auto callbacks = make_callbacks();
    callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    defaults(settings, params);
    params.initial_max_streams_bidi = 4;
    // The client compares this with the destination id it first used and refuses the connection if
    // they differ.
    params.original_dcid = hd.dcid;
    params.stateless_reset_token_present = 1;
    crypto::random_bytes({params.stateless_reset_token, sizeof params.stateless_reset_token});
    if (int rc = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path_, hd.version, &callbacks,
                                        &settings, &params, nullptr, this);
        rc != 0) {
      return Error("QUIC connection", ngtcp2_strerror(rc));
    }
    ngtcp2_conn_set_tls_native_handle(conn_, raw);
    ngtcp2_conn_set_keep_alive_timeout(conn_, std::chrono::nanoseconds(kKeepAlive).count());
    // Packets arrive under the client's random first id until it has learned the one chosen here,
    // so both must lead to this connection.
    const ngtcp2_cid* ids[] = {&scid, &hd.dcid};
    for (const ngtcp2_cid* cid : ids) {
      cids_.push_back(cid_key(cid->data, cid->datalen));
      core_->add_cid(cids_.back(), shared_from_this());
    }
    return Unit{};
  }

  // --- packets ----------------------------------------------------------------------------------

  void on_packet(std::span<const std::uint8_t> packet) {
    if (closed_) return;
    // Set before the packet is judged: one that fails to decrypt still shows that something
    // answered, which changes the message wait_handshake gives.
    answered_ = true;
    ngtcp2_pkt_info info{};
    const int rc =
        ngtcp2_conn_read_pkt(conn_, &path_, &info, packet.data(), packet.size(), timestamp());
    if (rc != 0) {
      // A draining connection must not send, so nothing goes out. With a TLS failure the text left
      // by verify_node_key replaces the generic one, so the caller learns which key was wrong.
      if (rc == NGTCP2_ERR_DRAINING) {
        terminate("the peer closed the connection", false);
      } else if (rc == NGTCP2_ERR_CRYPTO && refusal_) {
        terminate(*refusal_, true, rc);
      } else {
        terminate(fmt::format("QUIC: {}", ngtcp2_strerror(rc)), true, rc);
      }
      return;
    }
    // Answered once the datagrams that arrived together have all been read.
    core_->touched.push_back(shared_from_this());
  }

  void flush() {
    // Called after reading, when a timer expires and through schedule_flush. It writes until
    // nothing is left to say or congestion control stops it, then arms the timer for what remains.
    if (closed_ || !conn_) return;
    // Credit may have come for the connection as a whole, which no stream callback reports:
    // every stream gets one try per flush.
    for (auto& [id, stream] : streams_) stream.blocked = false;
    std::array<std::uint8_t, kPacketSize> buffer{};
    ngtcp2_pkt_info info{};
    const ngtcp2_tstamp now = timestamp();
    // Bounds the rounds, not the datagrams: a round that only adds stream data to an unfinished
    // packet, or meets a blocked stream, counts as well.
    for (int packets = 0; packets < 4096; ++packets) {
      // An id of -1 asks for a packet without stream data, so acknowledgements, handshake data and
      // credit go out even when no stream has anything to send.
      std::int64_t stream_id = -1;
      std::array<ngtcp2_vec, 8> vecs{};
      std::size_t vec_count = 0;
      // Lets ngtcp2 hold a packet open while there is room, so data from several streams can share
      // one datagram.
      std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      StreamState* stream = next_sendable(stream_id);
      if (stream) {
        vec_count = pending_vecs(*stream, vecs);
        // The end mark may go along just when these pieces reach the last queued byte. With ten
        // pieces pending, eight fit the array, so the mark waits for a later round.
        if (stream->fin_wanted && stream->sent + pending_size(vecs, vec_count) == stream->queued) {
          flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
      }
      ngtcp2_ssize accepted = -1;
      const ngtcp2_ssize n = ngtcp2_conn_writev_stream(
          conn_, nullptr, &info, buffer.data(), buffer.size(), &accepted, flags, stream_id,
          vec_count ? vecs.data() : nullptr, vec_count, now);
      if (n < 0) {
        // The data was taken but the packet is unfinished: the bytes are counted, and the next
        // round must continue with the same buffer.
        if (n == NGTCP2_ERR_WRITE_MORE) {
          advance(*stream, accepted, flags);
          continue;
        }
        if (stream && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                       n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
          // A refusal concerns this stream alone; the next round moves on to another.
          stream->blocked = true;
          continue;
        }
        terminate(fmt::format("QUIC: {}", ngtcp2_strerror(static_cast<int>(n))), false);
        return;
      }
      // A value of -1 means the packet carried none of this stream's data, for instance just
      // acknowledgements; the bytes then stay pending.
      if (stream && accepted >= 0) advance(*stream, accepted, flags);
      if (n == 0) {
        if (stream) {
          // Nothing fits now (congestion): the timer comes back to it.
          break;
        }
        break;
      }
      emit_({buffer.data(), static_cast<std::size_t>(n)});
    }
    // Sending changes the loss and acknowledgement deadlines, so the timer is set anew after each
    // completed flush.
    arm_timer();
  }

  void schedule_flush() {
    // Requests made before the posted handler runs collapse into one flush. Posting also keeps
    // packet writing out of ngtcp2's callbacks, from which the connection must not be written.
    if (flush_posted_ || closed_) return;
    flush_posted_ = true;
    asio::post(core_->executor, [self = shared_from_this()] {
      // Cleared before the flush, so that a request made during it posts another.
      self->flush_posted_ = false;
      self->flush();
    });
  }

  // Sends a connection close when asked to and the state allows, and ends every wait.
  void terminate(std::string reason, bool send_close, int liberr = 0) {
    // A second call does nothing, so the first reason is the one that waiters report.
    if (closed_) return;
    if (send_close && conn_ && !ngtcp2_conn_is_in_closing_period(conn_) &&
        !ngtcp2_conn_is_in_draining_period(conn_)) {
      std::array<std::uint8_t, kPacketSize> buffer{};
      ngtcp2_pkt_info info{};
      ngtcp2_connection_close_error error;
      ngtcp2_connection_close_error_default(&error);
      if (liberr != 0) {
        // A TLS failure sends its alert, other library errors their matching transport code; with
        // no error given the close carries the default, an ordinary end.
        if (liberr == NGTCP2_ERR_CRYPTO) {
          ngtcp2_connection_close_error_set_transport_error_tls_alert(
              &error, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
        } else {
          ngtcp2_connection_close_error_set_transport_error_liberr(&error, liberr, nullptr, 0);
        }
      }
      const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
          conn_, nullptr, &info, buffer.data(), buffer.size(), &error, timestamp());
      if (n > 0) emit_({buffer.data(), static_cast<std::size_t>(n)});
    }
    // Flag and reason are set before the wake, as the resumed coroutines read both.
    closed_ = true;
    reason_ = std::move(reason);
    timer_.cancel();
    // A connection closed while it lingered keeps nothing waiting for its limit.
    linger_.cancel();
    changed_.wake();
    // Off the call stack that may be walking the endpoint's table.
    asio::post(core_->executor, [self = shared_from_this()] {
      for (const std::string& cid : self->cids_) {
        auto found = self->core_->by_cid.find(cid);
        // An entry is erased just when it still belongs to this connection, since the id may have
        // been removed or reassigned before this handler runs. The captured pointer keeps the
        // connection alive through the loop.
        if (found != self->core_->by_cid.end() && found->second == self) {
          self->core_->by_cid.erase(found);
        }
      }
    });
  }

  // --- what the endpoint and the streams use ----------------------------------------------------

  asio::awaitable<Status<>> wait_handshake(Clock::time_point deadline) {
    auto self = shared_from_this();
    while (!handshake_done_ && !closed_ && Clock::now() < deadline) {
      co_await changed_.wait(deadline);
    }
    // Both flags count: a connection that finished its handshake and then closed before this
    // coroutine resumed is reported as failed.
    if (handshake_done_ && !closed_) co_return Unit{};
    if (closed_) co_return make_error(reason_);
    // Not a packet came back: the relay is not there, or has no such node to hand them to.
    if (!answered_) {
      co_return make_error("the relay did not answer, or the node is not registered with it");
    }
    co_return make_error("the QUIC handshake did not finish in time");
  }

  asio::awaitable<Result<StreamPair>> open_bidi(Clock::time_point deadline) {
    auto self = shared_from_this();
    for (;;) {
      if (Clock::now() >= deadline) co_return make_error("no stream could be opened in time");
      if (closed_) co_return make_error(reason_);
      std::int64_t id = -1;
      const int rc = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
      if (rc == 0) {
        streams_[id];
        co_return pair_for(id);
      }
      // The peer's stream limit is the one error worth waiting for; when the peer raises it,
      // extend_max_local_streams_bidi wakes this loop.
      if (rc != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return make_error(ngtcp2_strerror(rc));
      co_await changed_.wait(deadline);
    }
  }

  StreamPair pair_for(std::int64_t id);

  asio::awaitable<Result<std::size_t, IoError>> read(std::int64_t id, std::span<std::uint8_t> into,
                                                     const bool* abandoned) {
    auto self = shared_from_this();
    for (;;) {
      // Tested on each round, so abandoning wins over data already received. The caller keeps the
      // flag alive while this coroutine is suspended.
      if (*abandoned) co_return IoError{IoError::Kind::other, "the read was abandoned"};
      auto found = streams_.find(id);
      if (found == streams_.end()) co_return IoError{IoError::Kind::other, "no such stream"};
      StreamState& stream = found->second;
      const std::size_t available = stream.received.size() - stream.read_at;
      // Buffered bytes are handed out before the end or an error is considered, so data that
      // arrived ahead of a close is not lost.
      if (available > 0) {
        const std::size_t n = std::min(available, into.size());
        std::memcpy(into.data(), stream.received.data() + stream.read_at, n);
        stream.read_at += n;
        if (stream.read_at == stream.received.size()) {
          stream.received.clear();
          stream.read_at = 0;
        } else if (stream.read_at > 65536 && stream.read_at * 2 > stream.received.size()) {
          // Erasing moves the remaining bytes, so it waits until the consumed part is both over
          // 65,536 bytes and more than half. At 70,000 of 100,000 it happens; at 70,000 of 200,000
          // it does not.
          stream.received.erase(0, stream.read_at);
          stream.read_at = 0;
        }
        if (!closed_) {
          // Credit goes back only as the application reads: what it has not read is bounded.
          ngtcp2_conn_extend_max_stream_offset(conn_, id, n);
          // The connection has a window of its own. Were it not extended as well, reading would
          // stall once 16 MiB had arrived over all streams together.
          ngtcp2_conn_extend_max_offset(conn_, n);
          schedule_flush();
        }
        co_return n;
      }
      // Zero bytes stand for an orderly end; a reset or a lost connection gives an error below.
      if (stream.fin_received) co_return std::size_t{0};
      if (closed_ || stream.closed) {
        co_return IoError{IoError::Kind::other,
                          closed_ ? "tunnel connection closed: " + reason_ : "stream reset"};
      }
      co_await changed_.wait(std::nullopt);
    }
  }

  asio::awaitable<Result<std::size_t, IoError>> write(std::int64_t id,
                                                      std::span<const std::uint8_t> bytes) {
    auto self = shared_from_this();
    for (;;) {
      if (closed_) {
        co_return IoError{IoError::Kind::broken_pipe, "tunnel connection closed: " + reason_};
      }
      auto found = streams_.find(id);
      // Once finish has been called the stream's length is settled, so later writes fail like
      // those on a closed stream.
      if (found == streams_.end() || found->second.closed || found->second.fin_wanted) {
        co_return IoError{IoError::Kind::broken_pipe, "the stream is closed"};
      }
      StreamState& stream = found->second;
      const std::uint64_t unacked = stream.queued - stream.acked;
      // May accept less than it was given. With 4,194,000 of the 4,194,304 bytes unacknowledged, a
      // write of 1,000 takes 304, and the caller passes the rest again. With the window full it
      // waits for an acknowledgement.
      if (unacked < kSendWindow) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), kSendWindow - unacked));
        // Copied, because ngtcp2 may read the bytes again for a retransmission until they are
        // acknowledged. Adding or removing at the ends of a deque leaves the other strings in
        // place, so pointers already handed over stay valid.
        stream.pieces.emplace_back(stream.queued,
                                   std::string(reinterpret_cast<const char*>(bytes.data()), n));
        stream.queued += n;
        schedule_flush();
        co_return n;
      }
      co_await changed_.wait(std::nullopt);
    }
  }

  void finish(std::int64_t id) {
    auto found = streams_.find(id);
    if (found == streams_.end() || closed_) return;
    // Just records the wish: the end mark follows the bytes already queued, in whichever flush
    // reaches them.
    found->second.fin_wanted = true;
    schedule_flush();
  }

  // Creates the stream's entry if it has none yet.
  void half_gained(std::int64_t id) { ++streams_[id].halves; }
  void half_released(std::int64_t id) {
    auto found = streams_.find(id);
    if (found != streams_.end()) --found->second.halves;
    // The owner of a dropped half may have been the last user, so after the count is lowered the
    // connection checks whether it can close.
    changed_.wake();
    maybe_linger();
  }
  void handle_released() {
    // Streams may outlive the handle: the connection goes on while one of their halves is held.
    handle_alive_ = false;
    maybe_linger();
  }
  void network_changed() { schedule_flush(); }
  void wake() { changed_.wake(); }

 private:
  // Called by GnuTLS during the client's handshake. A nonzero return fails the handshake, and
  // refusal_ carries the explanation to on_packet, which sees no more than a general crypto error.
  static int verify_node_key(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto* self = static_cast<QuicConn*>(ref->user_data);
    unsigned int count = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
    // The certificate type must be tested before the data is read: with an X.509 peer the same
    // bytes would be a certificate, not a key.
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK ||
        peers == nullptr || count != 1) {
      self->refusal_ = "the tunnel endpoint presented no raw public key";
      return -1;
    }
    const auto key = identity::ed25519_key_from_spki({peers[0].data, peers[0].size});
    if (!key) {
      self->refusal_ = "the tunnel endpoint presented a key that is not Ed25519";
      return -1;
    }
    if (*key != self->expected_) {
      self->refusal_ = fmt::format("the tunnel endpoint presented the key {}, not its id {}",
                                   identity::encode_identity_hex(*key),
                                   identity::encode_identity_hex(self->expected_));
      return -1;
    }
    return 0;
  }

  static void defaults(ngtcp2_settings& settings, ngtcp2_transport_params& params) {
    ngtcp2_settings_default(&settings);
    settings.initial_ts = timestamp();
    // The ceilings for window growth equal the initial windows set below, so a peer's credit stays
    // within these sizes.
    settings.max_window = kConnectionWindow;
    settings.max_tx_udp_payload_size = kPacketSize;
    settings.max_stream_window = kStreamWindow;
    settings.handshake_timeout = std::chrono::nanoseconds(std::chrono::seconds(10)).count();
    settings.rand_ctx.native_handle = nullptr;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = kStreamWindow;
    params.initial_max_stream_data_bidi_remote = kStreamWindow;
    params.initial_max_data = kConnectionWindow;
    // Unidirectional streams are not granted on either side; a stream here is a pair of halves.
    params.initial_max_streams_uni = 0;
    params.max_idle_timeout = std::chrono::nanoseconds(kIdleLimit).count();
  }

  static QuicConn* of(void* user_data) { return static_cast<QuicConn*>(user_data); }

  static ngtcp2_callbacks make_callbacks() {
    ngtcp2_callbacks cb{};
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = [](std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) {
      crypto::random_bytes({dest, size});
    };
    // ngtcp2 asks for further ids to announce to the peer. Each goes into the table before the
    // peer can use it, otherwise its first packet would find no connection.
    cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                  std::size_t size, void* user_data) {
      cid->datalen = size;
      crypto::random_bytes({cid->data, size});
      crypto::random_bytes({token, NGTCP2_STATELESS_RESET_TOKENLEN});
      QuicConn* self = of(user_data);
      self->cids_.push_back(cid_key(cid->data, cid->datalen));
      self->core_->add_cid(self->cids_.back(), self->shared_from_this());
      return 0;
    };
    // The counterpart for a retired id: it leaves the connection's list and the table together,
    // and later packets that carry it no longer lead here.
    cb.remove_connection_id = [](ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
      QuicConn* self = of(user_data);
      const std::string key = cid_key(cid->data, cid->datalen);
      std::erase(self->cids_, key);
      self->core_->remove_cid(key);
      return 0;
    };
    cb.handshake_completed = [](ngtcp2_conn*, void* user_data) {
      of(user_data)->handshake_done_ = true;
      of(user_data)->changed_.wake();
      return 0;
    };
    // ngtcp2 delivers stream data in order and without repeats, so it is simply appended. No
    // credit is returned here; read does that, which keeps the unread part within the stream's
    // window.
    cb.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                             const std::uint8_t* data, std::size_t size, void* user_data, void*) {
      QuicConn* self = of(user_data);
      StreamState& stream = self->streams_[id];
      stream.received.append(reinterpret_cast<const char*>(data), size);
      if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) stream.fin_received = true;
      self->changed_.wake();
      return 0;
    };
    cb.stream_open = [](ngtcp2_conn*, std::int64_t id, void* user_data) {
      QuicConn* self = of(user_data);
      if (!self->server_ || !self->core_->on_stream) return 0;
      self->streams_[id];
      // Posted, so that the application's handler does not run inside ngtcp2's packet processing.
      // Data that arrives before it runs waits in the stream's entry, and a connection closed by
      // then is not announced.
      asio::post(self->core_->executor, [self = self->shared_from_this(), id] {
        if (!self->closed_) self->core_->on_stream(self->pair_for(id));
      });
      return 0;
    };
    cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                     std::uint64_t size, void* user_data, void*) {
      QuicConn* self = of(user_data);
      auto found = self->streams_.find(id);
      if (found == self->streams_.end()) return 0;
      StreamState& stream = found->second;
      // Pieces are freed whole. With 1,500 bytes acknowledged and pieces covering 0 to 1,000 and
      // 1,000 to 2,000, the first goes and the second stays until 2,000.
      stream.acked = std::max(stream.acked, offset + size);
      while (!stream.pieces.empty() &&
             stream.pieces.front().first + stream.pieces.front().second.size() <= stream.acked) {
        stream.pieces.pop_front();
      }
      // Acknowledged bytes open room for a waiting write and may be the last ones a lingering
      // close depends on.
      self->changed_.wake();
      self->maybe_linger();
      return 0;
    };
    cb.stream_close = [](ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t,
                         void* user_data, void*) {
      QuicConn* self = of(user_data);
      auto found = self->streams_.find(id);
      if (found != self->streams_.end()) {
        found->second.closed = true;
        found->second.pieces.clear();
        // Nothing more can be acknowledged on this stream, so the remainder is written off;
        // maybe_linger would otherwise see bytes outstanding.
        found->second.acked = found->second.queued;
      }
      self->changed_.wake();
      self->maybe_linger();
      return 0;
    };
    cb.stream_reset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t,
                         void* user_data, void*) {
      QuicConn* self = of(user_data);
      // The flag covers both directions: later writes fail, and reads fail once the bytes already
      // received are used up, unless the end had arrived too.
      self->streams_[id].closed = true;
      self->changed_.wake();
      return 0;
    };
    cb.extend_max_stream_data = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user_data,
                                   void*) {
      QuicConn* self = of(user_data);
      self->streams_[id].blocked = false;
      // Scheduled, not run directly, because this callback is reached from within the reading of a
      // packet.
      self->schedule_flush();
      return 0;
    };
    cb.extend_max_local_streams_bidi = [](ngtcp2_conn*, std::uint64_t, void* user_data) {
      of(user_data)->changed_.wake();
      return 0;
    };
    return cb;
  }

  // The next stream with something to send, round robin.
  StreamState* next_sendable(std::int64_t& id) {
    // Returns the stream and its id, or null with the id untouched, which flush then passes on as
    // -1.
    if (streams_.empty()) return nullptr;
    // The search resumes behind the last stream served and wraps round once. With streams 0, 4 and
    // 8 and 4 served last, the order is 8, 0, 4, so a busy stream cannot starve the others.
    auto start = streams_.upper_bound(last_sent_);
    for (int pass = 0; pass < 2; ++pass) {
      for (auto it = pass == 0 ? start : streams_.begin();
           it != (pass == 0 ? streams_.end() : start); ++it) {
        StreamState& s = it->second;
        if (s.blocked || s.closed) continue;
        // A stream without bytes left still qualifies while its end mark is unsent.
        if (s.sent < s.queued || (s.fin_wanted && !s.fin_sent)) {
          id = it->first;
          last_sent_ = it->first;
          return &s;
        }
      }
    }
    return nullptr;
  }

  // Points at unsent bytes without copying. With 1,500 bytes sent and two pieces of 1,000, the
  // first is skipped and the second contributes its last 500. Acknowledged and in-flight bytes
  // stay in the pieces, hence the skipping.
  static std::size_t pending_vecs(StreamState& stream, std::array<ngtcp2_vec, 8>& vecs) {
    std::size_t count = 0;
    for (auto& [offset, bytes] : stream.pieces) {
      const std::uint64_t end = offset + bytes.size();
      if (end <= stream.sent) continue;
      const std::size_t skip =
          static_cast<std::size_t>(stream.sent > offset ? stream.sent - offset : 0);
      vecs[count].base = reinterpret_cast<std::uint8_t*>(bytes.data()) + skip;
      vecs[count].len = bytes.size() - skip;
      if (++count == vecs.size()) break;
    }
    return count;
  }

  static std::uint64_t pending_size(const std::array<ngtcp2_vec, 8>& vecs, std::size_t count) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += vecs[i].len;
    return total;
  }

  static void advance(StreamState& stream, ngtcp2_ssize accepted, std::uint32_t flags) {
    if (accepted < 0) return;
    stream.sent += static_cast<std::uint64_t>(accepted);
    // The end mark counts as sent just when the packet took everything up to it. After a partial
    // acceptance it is offered again with the rest; a bare end mark is accepted with zero bytes.
    if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && stream.sent == stream.queued) {
      stream.fin_sent = true;
    }
  }

  void arm_timer() {
    if (closed_) return;
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
    // The largest value means that ngtcp2 has nothing to wait for.
    if (expiry == UINT64_MAX) return;
    // Setting a new expiry cancels the earlier wait, whose handler then sees an error and returns,
    // so one deadline is in force at a time.
    timer_.expires_at(time_of(expiry));
    // The weak pointer keeps a pending timer from holding an otherwise unused connection alive.
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed_) return;
      const int rc = ngtcp2_conn_handle_expiry(self->conn_, timestamp());
      if (rc != 0) {
        // After an idle or handshake timeout the connection ends without a close packet, as the
        // peer has fallen silent; other failures are announced to it.
        self->terminate(rc == NGTCP2_ERR_IDLE_CLOSE ? "the tunnel connection went idle"
                                                    : fmt::format("QUIC: {}", ngtcp2_strerror(rc)),
                        rc != NGTCP2_ERR_IDLE_CLOSE && rc != NGTCP2_ERR_HANDSHAKE_TIMEOUT);
        return;
      }
      // Handling an expiry just updates the state; the retransmission, probe or keep-alive it
      // calls for leaves with this flush, which also arms the timer again.
      self->flush();
    });
  }

  // Nobody uses the connection any more: it closes once its last bytes are acknowledged.
  void maybe_linger() {
    // Runs whenever a user or an outstanding byte goes away, and acts once the handle and all
    // stream halves are gone.
    if (closed_ || handle_alive_ || lingering_) return;
    for (auto& [id, stream] : streams_) {
      if (stream.halves > 0) return;
    }
    bool drained = true;
    for (auto& [id, stream] : streams_) {
      // Data has to be acknowledged, but an end mark only has to be sent. A closed stream has
      // nothing outstanding.
      if (!stream.closed &&
          (stream.acked < stream.queued || (stream.fin_wanted && !stream.fin_sent))) {
        drained = false;
      }
    }
    if (drained) {
      terminate("closed", true);
      return;
    }
    // From now on this function returns early, so later acknowledgements do not shorten the wait;
    // the timer or another cause of termination ends it.
    lingering_ = true;
    linger_.expires_after(kLingerLimit);
    // Holds the connection alive for the wait. If terminate cancels the timer, this handler still
    // runs, and its own call finds the connection closed and does nothing.
    linger_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
      self->terminate("closed", true);
    });
  }

  std::shared_ptr<EndpointCore> core_;
  bool server_;
  std::function<void(std::span<const std::uint8_t>)> emit_;
  ngtcp2_crypto_conn_ref ref_{};
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  // Set on accepted connections only. As a member it is destroyed after the destructor's body has
  // deleted conn_, which uses the session.
  std::unique_ptr<net::TlsSession> server_session_;
  std::string alpn_;
  identity::NodeKey expected_{};
  std::optional<std::string> refusal_;
  sockaddr_storage local_{}, remote_{};
  ngtcp2_socklen local_len_ = 0, remote_len_ = 0;
  // Points into local_ and remote_ above.
  ngtcp2_path path_{};
  std::map<std::int64_t, StreamState> streams_;
  // Starts below the smallest stream id, so the first search begins at the lowest stream.
  std::int64_t last_sent_ = -1;
  std::vector<std::string> cids_;
  asio::steady_timer timer_;
  // How long a connection nobody uses waits for its last bytes to be acknowledged.
  asio::steady_timer linger_;
  Gate changed_;
  bool handshake_done_ = false;
  // Whether any packet of this connection has arrived.
  bool answered_ = false;
  bool closed_ = false;
  bool flush_posted_ = false;
  bool handle_alive_ = true;
  bool lingering_ = false;
  std::string reason_;

  friend class EndpointCore;
};

namespace {

// The reading half of a stream. Its existence counts as use of the connection, and destroying it
// can start the close.
class StreamReceiver final : public ByteReceiver {
 public:
  StreamReceiver(std::shared_ptr<QuicConn> conn, std::int64_t id)
      : conn_(std::move(conn)), id_(id), abandoned_(std::make_shared<bool>(false)) {
    conn_->half_gained(id_);
  }
  ~StreamReceiver() override { conn_->half_released(id_); }
  asio::awaitable<Result<std::size_t, IoError>> read_some(std::span<std::uint8_t> into) override {
    // The coroutine frame holds its own connection and flag, so a read in progress outlasts this
    // object once it has started.
    auto conn = conn_;
    auto abandoned = abandoned_;
    co_return co_await conn->read(id_, into, abandoned.get());
  }
  void abandon() override {
    *abandoned_ = true;
    // The flag is set first; the wake then makes a waiting read look at it and return an error.
    conn_->wake();
  }

 private:
  std::shared_ptr<QuicConn> conn_;
  std::int64_t id_;
  std::shared_ptr<bool> abandoned_;
};

// The writing half, counted like the reading one. Dropping it without finish sends no end mark,
// though the connection may close once both halves and the handle are gone.
class StreamSender final : public ByteSender {
 public:
  StreamSender(std::shared_ptr<QuicConn> conn, std::int64_t id) : conn_(std::move(conn)), id_(id) {
    conn_->half_gained(id_);
  }
  ~StreamSender() override { conn_->half_released(id_); }
  asio::awaitable<Result<std::size_t, IoError>> write_some(
      std::span<const std::uint8_t> bytes) override {
    auto conn = conn_;
    co_return co_await conn->write(id_, bytes);
  }
  asio::awaitable<Status<IoError>> finish() override {
    conn_->finish(id_);
    // Returns before the end mark has been sent or acknowledged; the linger time covers its
    // delivery after the halves are dropped.
    co_return Unit{};
  }

 private:
  std::shared_ptr<QuicConn> conn_;
  std::int64_t id_;
};

// What the application holds of a dialled connection until it has opened its stream.
class ConnectionHandle final : public Connection {
 public:
  explicit ConnectionHandle(std::shared_ptr<QuicConn> conn) : conn_(std::move(conn)) {}
  // A connection whose stream was never opened ends here, as it has no halves to hold it.
  ~ConnectionHandle() override { conn_->handle_released(); }
  asio::awaitable<Result<StreamPair>> open_stream(Clock::time_point deadline) override {
    auto conn = conn_;
    co_return co_await conn->open_bidi(deadline);
  }

 private:
  std::shared_ptr<QuicConn> conn_;
};

}  // namespace

StreamPair QuicConn::pair_for(std::int64_t id) {
  auto self = shared_from_this();
  // An accepted connection has no ConnectionHandle to clear this flag. Left set, it would keep
  // maybe_linger from ever closing it.
  if (server_) handle_alive_ = false;  // the halves keep an accepted connection
  return StreamPair{std::make_shared<StreamSender>(self, id),
                    std::make_shared<StreamReceiver>(self, id)};
}

void EndpointCore::close() {
  if (closed) return;
  closed = true;
  // Walking a copy keeps the connections alive while the table is cleared. One listed under
  // several ids is terminated once; the repeats return at once.
  auto conns = by_cid;
  // Before the socket is closed, as the close packets still have to leave through it.
  for (auto& [cid, conn] : conns) conn->terminate("the tunnel endpoint closed", true);
  by_cid.clear();
  boost::system::error_code ignored;
  socket.close(ignored);
  changed.wake();
}

// Routes by connection id, not by sender address, so a connection is found whichever wrapping its
// packet came in. emit is the way back for a connection opened by this packet; an existing one
// keeps its own.
void EndpointCore::dispatch(std::span<const std::uint8_t> packet, const udp::endpoint& remote,
                            std::function<void(std::span<const std::uint8_t>)> emit) {
  ngtcp2_version_cid vc{};
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kCidSize) != 0) return;
  const std::string key = cid_key(vc.dcid, vc.dcidlen);
  if (auto found = by_cid.find(key); found != by_cid.end()) {
    // A shared copy, because reading the packet can retire ids and erase the very entry that was
    // found.
    auto conn = found->second;
    conn->on_packet(packet);
    return;
  }
  // A packet without a way back (one a node sent to a dialer) belongs to a connection this
  // endpoint dialed: it never opens one here.
  if (!accepting || !emit) return;
  ngtcp2_pkt_hd hd{};
  // Only a packet fit to start a connection passes; a stray one for a connection already forgotten
  // is dropped.
  if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) return;
  auto conn = std::make_shared<QuicConn>(shared_from_this(), true, remote, std::move(emit));
  if (!conn->start_server(hd)) return;
  // The opening packet is read like later ones, and the answer goes out with the next flush of the
  // touched connections.
  conn->on_packet(packet);
}

void EndpointCore::receive(std::span<const std::uint8_t> bytes, udp::endpoint from) {
  if (bytes.size() > relay::kMaxDatagram) return;
  // Undoes the socket's mapping, so that comparing the sender with the relay's plain IPv4 address
  // succeeds.
  if (v6 && from.address().is_v6() && from.address().to_v6().is_v4_mapped()) {
    from = udp::endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped, from.address().to_v6()),
                         from.port());
  }
  on_datagram(bytes, from);
}

void EndpointCore::flush_touched() {
  // Taken out first, so the list is free for new entries while these connections are flushed.
  auto conns = std::move(touched);
  touched.clear();
  // A connection is listed once per packet read; sorting brings the repeats together, and three
  // packets lead to one flush.
  std::sort(conns.begin(), conns.end());
  conns.erase(std::unique(conns.begin(), conns.end()), conns.end());
  for (const auto& conn : conns) conn->flush();
}

void EndpointCore::on_datagram(std::span<const std::uint8_t> bytes, const udp::endpoint& from) {
  auto parsed = relay::parse(bytes);
  if (!parsed) return;
  auto body = parsed->body;
  switch (parsed->kind) {
    case relay::Kind::challenge: {
      // Only the relay this endpoint registers with gets a signature, and just for a nonce of the
      // expected size.
      if (!relay || from != *relay || body.size() != relay::kNonceSize) return;
      const std::string message = relay::registration_message(body);
      // The signature covers the text built by registration_message, not the bare nonce. The proof
      // then carries the id followed by the signature.
      const Ed25519Signature signature = ed25519_sign(seed, bytes_of(message));
      std::string proof_body(reinterpret_cast<const char*>(id.data()), id.size());
      proof_body.append(reinterpret_cast<const char*>(signature.data()), signature.size());
      send_to(from, bytes_of(relay::datagram(relay::Kind::proof, bytes_of(proof_body))));
      return;
    }
    case relay::Kind::registered:
      // The confirmation has to come from the chosen relay and name this endpoint's own id; it
      // then ends the loop in register_with_relay.
      if (relay && from == *relay && body.size() == relay::kIdSize &&
          std::equal(body.begin(), body.end(), id.begin())) {
        registered = true;
        changed.wake();
      }
      return;
    case relay::Kind::from_node: {
      // A dialer: the packet of a node, through a relay or from the node itself.
      if (body.size() <= relay::kIdSize) return;
      // The leading node id is skipped without a comparison: the connection id picks the
      // connection, and QUIC's own encryption authenticates the packet.
      dispatch(body.subspan(relay::kIdSize), from, nullptr);
      return;
    }
    case relay::Kind::from_client: {
      // Client packets count just from the relay this endpoint registered with, as the client
      // address inside is the relay's word.
      if (!accepting || !relay || from != *relay || body.size() <= relay::kAddressSize) return;
      const udp::endpoint client = relay::decode_address(body.first(relay::kAddressSize));
      const auto address = relay::encode_address(client);
      auto core = weak_from_this();
      const udp::endpoint via = from;
      // The connection takes the client's address as its peer, but its packets return through the
      // relay with that address in front, so the relay knows where to forward them.
      dispatch(body.subspan(relay::kAddressSize), client,
               [core, via, address](std::span<const std::uint8_t> packet) {
                 if (auto alive = core.lock()) {
                   alive->send_to(
                       via, bytes_of(relay::datagram(relay::Kind::to_client, address, packet)));
                 }
               });
      return;
    }
    case relay::Kind::to_node: {
      // A dialer that uses this endpoint as its own relay.
      if (!accepting || body.size() <= relay::kIdSize ||
          !std::equal(id.begin(), id.end(), body.begin())) {
        return;
      }
      auto core = weak_from_this();
      // Here the dialer is reached directly: answers go to the address the datagram came from,
      // prefixed with this node's id as a relay would do.
      dispatch(body.subspan(relay::kIdSize), from,
               [core, from](std::span<const std::uint8_t> packet) {
                 if (auto alive = core.lock()) {
                   alive->send_to(
                       from, bytes_of(relay::datagram(relay::Kind::from_node, alive->id, packet)));
                 }
               });
      return;
    }
    default:
      return;
  }
}

namespace {

asio::awaitable<void> receive_loop(std::shared_ptr<EndpointCore> core) {
  // Larger than a UDP payload can be, so an oversized datagram arrives uncut and receive can judge
  // its true length.
  std::vector<std::uint8_t> buffer(65536);
  while (!core->closed) {
    udp::endpoint from;
    auto [ec, n] = co_await core->socket.async_receive_from(asio::buffer(buffer), from, kNoThrow);
    if (core->closed) break;
    if (ec) {
      // These two mean the socket was closed or its wait cancelled. Other errors, such as a
      // refusal reported for an earlier send, concern one datagram, and the loop goes on.
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
      continue;
    }
    core->receive({buffer.data(), n}, from);
    // Whatever else has arrived is read before anyone answers: one flush for many packets.
    for (int more = 0; more < 64 && !core->closed; ++more) {
      boost::system::error_code again;
      udp::endpoint next;
      const std::size_t got = core->socket.receive_from(asio::buffer(buffer), next, 0, again);
      // The socket is non-blocking, so an empty queue shows up as an error here and ends the
      // burst. The limit of 64 gives connections a chance to answer while datagrams keep coming.
      if (again) break;
      core->receive({buffer.data(), got}, next);
    }
    core->flush_touched();
  }
}

// The relay's address; a name that does not resolve by the deadline fails then.
// The relay's address, once the send door let it through.
Result<udp::endpoint> judged_relay(const asio::ip::address& address, const RelayUrl& url) {
  // Both address literals and looked-up names pass through this check before an endpoint is
  // returned.
  auto judged = net::may_send_to(address, url.port, url.named_by);
  if (!judged)
    return Error(fmt::format("cannot use the relay {}", url.host), judged.error().message);
  return udp::endpoint(address, url.port);
}

asio::awaitable<Result<udp::endpoint>> resolve(RelayUrl url, Clock::time_point deadline) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(url.host, ec);
  // A literal address needs no lookup, so the deadline does not matter for it.
  if (!ec) co_return judged_relay(address, url);
  auto found = co_await net::look_up_name(url.host, url.port, deadline);
  const std::string failure = fmt::format("cannot resolve the relay {}", url.host);
  if (!found) {
    // A lookup that outlasts the deadline reads as a cancelled one.
    const bool late = found.error() == boost::beast::error::timeout;
    co_return Error(failure, late ? make_error_code(asio::error::operation_aborted).message()
                                  : found.error().message());
  }
  if (found->empty()) co_return Error(failure, "no address");
  // The first address found is the one used; the others are not tried if it is refused or does not
  // answer.
  const auto relay = found->begin()->endpoint();
  co_return judged_relay(relay.address(), url);
}

Result<udp::socket> open_socket(asio::any_io_executor executor, const udp::endpoint& at,
                                bool dual_stack) {
  udp::socket socket(executor);
  boost::system::error_code ec = net::open_cloexec(socket, at.protocol());
  if (ec) return Error("cannot open a UDP socket", ec.message());
  // Has to come before the bind, after which the option can no longer be changed.
  if (dual_stack) socket.set_option(asio::ip::v6_only(false), ec);
  socket.bind(at, ec);
  if (ec) return Error(fmt::format("cannot bind UDP {}", at.address().to_string()), ec.message());
  // Bursts of a fast stream must not overflow the default buffers (a loss halves the sending
  // rate); a system that caps them lower keeps its cap.
  socket.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ec);
  socket.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ec);
  // The burst in receive_loop and the datagram loss in send_to both rely on this; a blocking
  // socket would stall the executor in either place.
  socket.non_blocking(true, ec);
  if (ec) return Error("cannot make the UDP socket non-blocking", ec.message());
  return socket;
}

}  // namespace

QuicEndpoint::QuicEndpoint(std::shared_ptr<EndpointCore> core) : core_(std::move(core)) {
  // The loop owns the core, so the core outlives this object until the loop has noticed that it
  // was closed.
  asio::co_spawn(core_->executor, receive_loop(core_), asio::detached);
}

QuicEndpoint::~QuicEndpoint() {
  core_->close();
}

const identity::NodeKey& QuicEndpoint::id() const {
  return core_->id;
}

std::uint16_t QuicEndpoint::local_port() const {
  boost::system::error_code ec;
  return core_->socket.local_endpoint(ec).port();
}

Result<std::unique_ptr<QuicEndpoint>> QuicEndpoint::bind_dialer(asio::any_io_executor executor,
                                                                const Ed25519Seed& seed) {
  auto socket = open_socket(executor, udp::endpoint(asio::ip::address_v6::any(), 0), true);
  bool v6 = true;
  if (!socket) {
    // Reached when the dual-stack socket cannot be had, for instance on a system without IPv6;
    // addresses then go to the socket unmapped.
    socket = open_socket(executor, udp::endpoint(asio::ip::address_v4::any(), 0), false);
    v6 = false;
  }
  if (!socket) return std::move(socket).error();
  auto core = std::make_shared<EndpointCore>(executor, std::move(*socket));
  core->v6 = v6;
  core->seed = seed;
  // The node id is the public key of the seed, so a relay can check a registration signature
  // against the id alone.
  const Ed25519Public key = ed25519_public_of(seed);
  std::copy(key.begin(), key.end(), core->id.begin());
  return std::unique_ptr<QuicEndpoint>(new QuicEndpoint(std::move(core)));
}

Result<std::unique_ptr<QuicEndpoint>> QuicEndpoint::bind_acceptor(
    asio::any_io_executor executor, const net::Ed25519KeyPair& key, std::string host,
    std::uint16_t port, std::vector<std::string> alpns, StreamHandler on_stream) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return make_error(fmt::format("the tunnel endpoint needs an IP address, not {}", host));
  KORVEL_ASSIGN_OR_RETURN(auto socket, open_socket(executor, udp::endpoint(address, port), false));
  // The same priorities as the dialer's, so the two sides agree on TLS version, signature and key
  // type.
  auto config = net::RpkServerConfig::create(key, kPriorities);
  if (!config) return with_context("the tunnel endpoint's TLS configuration", config.error());
  auto core = std::make_shared<EndpointCore>(executor, std::move(socket));
  core->v6 = false;
  core->id = key.public_key();
  core->accepting = true;
  core->server_config = std::move(*config);
  core->alpns = std::move(alpns);
  core->on_stream = std::move(on_stream);
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{}, y{}, k{};
  if (int rc = gnutls_x509_privkey_export_ecc_raw(key.native(), &curve, &x, &y, &k); rc < 0) {
    return Error("the tunnel endpoint's key", gnutls_strerror(rc));
  }
  if (k.size == core->seed.size()) std::memcpy(core->seed.data(), k.data, k.size);
  // The private part is wiped before its memory is released; x and y hold public values.
  gnutls_memset(k.data, 0, k.size);
  gnutls_free(x.data);
  gnutls_free(y.data);
  gnutls_free(k.data);
  return std::unique_ptr<QuicEndpoint>(new QuicEndpoint(std::move(core)));
}

asio::awaitable<Status<>> QuicEndpoint::register_with_relay(RelayUrl url,
                                                            Clock::time_point deadline) {
  // The coroutine keeps the core itself, so destroying the endpoint during a wait leaves valid
  // state behind, marked closed.
  auto core = core_;
  KORVEL_CO_ASSIGN_OR_RETURN(auto relay_at, co_await resolve(url, deadline));
  core->relay = relay_at;
  // Cleared first, so that a confirmation from an earlier registration is not taken for this one.
  core->registered = false;
  const std::string hello = relay::datagram(relay::Kind::register_endpoint, core->id);
  // Datagrams can be lost, so the request is repeated. With a second to go it leaves at about 0,
  // 300, 600 and 900 ms, unless the confirmation wakes the wait sooner.
  while (!core->registered && !core->closed && Clock::now() < deadline) {
    core->send_to(relay_at, bytes_of(hello));
    co_await core->changed.wait(std::min(deadline, Clock::now() + kRegistrationRetry));
  }
  if (!core->registered) co_return make_error("the relay did not confirm the registration");
  // Keeps the registration fresh for as long as the endpoint lives.
  asio::co_spawn(
      core->executor,
      [](std::weak_ptr<EndpointCore> weak, udp::endpoint at,
         std::string hello) -> asio::awaitable<void> {
        for (;;) {
          // The loop holds just a weak pointer while it sleeps, so it does not keep the core
          // alive; it ends at the first wake-up after the core has closed or gone.
          asio::steady_timer wait(co_await asio::this_coro::executor, kRegistrationRefresh);
          co_await wait.async_wait(kNoThrow);
          auto alive = weak.lock();
          if (!alive || alive->closed) co_return;
          alive->send_to(at, bytes_of(hello));
        }
      }(core, relay_at, hello),
      asio::detached);
  co_return Unit{};
}

asio::awaitable<Result<std::shared_ptr<Connection>>> QuicEndpoint::connect(
    identity::NodeKey node, RelayUrl relay_url, std::string alpn, Clock::time_point deadline) {
  auto core = core_;
  KORVEL_CO_ASSIGN_OR_RETURN(auto relay_at, co_await resolve(relay_url, deadline));
  // Tested after the lookup, during which the endpoint may have been closed. A connection added
  // now would miss the termination that close performs.
  if (core->closed) co_return make_error("the tunnel endpoint is closed");
  const udp::endpoint at = relay_at;
  std::weak_ptr<EndpointCore> weak = core;
  auto conn = std::make_shared<QuicConn>(
      core, false, at, [weak, at, node](std::span<const std::uint8_t> packet) {
        if (auto alive = weak.lock()) {
          alive->send_to(at, bytes_of(relay::datagram(relay::Kind::to_node, node, packet)));
        }
      });
  // Made before the connection starts: each failing return below then destroys the handle, which
  // terminates the connection and takes its ids out of the table.
  auto handle = std::make_shared<ConnectionHandle>(conn);
  KORVEL_CO_TRY(conn->start_client(node, alpn));
  // Sends the first handshake packet and arms the timer that repeats it if it is lost.
  conn->flush();
  KORVEL_CO_TRY(co_await conn->wait_handshake(deadline));
  co_return std::shared_ptr<Connection>(handle);
}

// Feeds in a datagram that did not come through the socket's own loop. It takes the same path, but
// is answered at once, since no burst follows here.
void QuicEndpoint::take_datagram(std::span<const std::uint8_t> bytes,
                                 std::span<const std::uint8_t, relay::kAddressSize> from) {
  core_->receive(bytes, relay::decode_address(from));
  core_->flush_touched();
}

void QuicEndpoint::network_changed() {
  // A connection listed under several ids is asked more than once, but schedule_flush merges the
  // requests. The flush then sends whatever is pending over the present network.
  auto conns = core_->by_cid;
  for (auto& [cid, conn] : conns) conn->network_changed();
}

}  // namespace korvel::tunnel::quic
