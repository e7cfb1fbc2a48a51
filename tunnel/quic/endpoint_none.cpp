// The tunnel in a build with no ngtcp2 to speak QUIC with (the Windows build of this release): no
// endpoint is made, and every use of the tunnel is refused in words; a node is reached over its
// own address alone.
#include "tunnel/quic/endpoint.h"

namespace korvel::tunnel::quic {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

Error no_tunnel() {
  return Error(
      "this build of korvel_app has no QUIC tunnel (no ngtcp2 for Windows in the build): a node "
      "is reached over its own address only, never through a relay");
}

}  // namespace

// Never made: every bind is refused.
class EndpointCore {
 public:
  identity::NodeKey id{};
};

QuicEndpoint::QuicEndpoint(std::shared_ptr<EndpointCore> core) : core_(std::move(core)) {}

QuicEndpoint::~QuicEndpoint() = default;

const identity::NodeKey& QuicEndpoint::id() const {
  return core_->id;
}

std::uint16_t QuicEndpoint::local_port() const {
  return 0;
}

Result<std::unique_ptr<QuicEndpoint>> QuicEndpoint::bind_dialer(asio::any_io_executor,
                                                                const Ed25519Seed&) {
  return no_tunnel();
}

Result<std::unique_ptr<QuicEndpoint>> QuicEndpoint::bind_acceptor(asio::any_io_executor,
                                                                  const net::Ed25519KeyPair&,
                                                                  std::string, std::uint16_t,
                                                                  std::vector<std::string>,
                                                                  StreamHandler) {
  return no_tunnel();
}

asio::awaitable<Status<>> QuicEndpoint::register_with_relay(RelayUrl, Clock::time_point) {
  co_return no_tunnel();
}

asio::awaitable<Result<std::shared_ptr<Connection>>> QuicEndpoint::connect(identity::NodeKey,
                                                                           RelayUrl, std::string,
                                                                           Clock::time_point) {
  co_return no_tunnel();
}

void QuicEndpoint::network_changed() {}

void QuicEndpoint::take_datagram(std::span<const std::uint8_t>, std::span<const std::uint8_t, 18>) {
}

}  // namespace korvel::tunnel::quic
