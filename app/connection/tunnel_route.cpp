#include "app/connection/tunnel_route.h"

#include <boost/asio/this_coro.hpp>

#include "app/connection/address_forms.h"
#include "tunnel/message_channel.h"
#include "tunnel/pump.h"
#include "tunnel/quic/alpn.h"

namespace korvel::app::conn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

Result<TunnelNodeAddr, RouteError> tunnel_endpoint_addr(std::string_view endpoint_id,
                                                        const std::optional<std::string>& relay,
                                                        net::NamedBy named_by) {
  auto id = parse_tunnel_endpoint_id(endpoint_id);
  if (!id) return RouteError::plain(id.error().message);
  auto url = tunnel::quic::parse_relay_url(relay.value_or(std::string(kDefaultTunnelRelayUrl)));
  if (!url) return RouteError::plain("invalid tunnel relay URL", url.error().full_text());
  url->named_by = named_by;
  return TunnelNodeAddr{*id, std::move(*url)};
}

asio::awaitable<Result<RawConnection, RouteError>> connect_tunnel_route(
    TunnelDialer& dialer, std::string endpoint_id, std::optional<std::string> relay_url,
    net::NamedBy relay_named_by) {
  auto holder = dialer.endpoint();
  if (!holder) co_return RouteError::plain(holder.error().message, holder.error().cause_text());
  // From here on a failure may be the endpoint's: the next attempt starts afresh.
  auto fail = [&](RouteError error) {
    dialer.request_rebind();
    return error;
  };
  auto address = tunnel_endpoint_addr(endpoint_id, relay_url, relay_named_by);
  if (!address) co_return fail(std::move(address).error());

  const auto connect_deadline = Clock::now() + kTunnelStepLimit;
  auto connection = co_await (*holder)->endpoint().connect(
      address->id, address->relay, std::string(tunnel::kTunnelAlpn), connect_deadline);
  if (!connection) {
    // The reason is part of the text the route is reported with: a key that is not the endpoint
    // id, a relay that did not answer and a relay name that did not resolve all read apart.
    const std::string reason = connection.error().full_text();
    if (Clock::now() >= connect_deadline) {
      co_return fail(RouteError::plain("tunnel connect timed out: " + reason));
    }
    co_return fail(RouteError::plain("tunnel connect failed: " + reason));
  }
  const auto open_deadline = Clock::now() + kTunnelStepLimit;
  auto stream = co_await (*connection)->open_stream(open_deadline);
  if (!stream) {
    if (Clock::now() >= open_deadline) {
      co_return fail(RouteError::plain("tunnel stream open timed out"));
    }
    co_return fail(RouteError::plain("tunnel stream open failed", stream.error().full_text()));
  }
  // The open stream keeps the connection; the handle goes.
  connection->reset();
  auto executor = co_await asio::this_coro::executor;
  auto pump =
      tunnel::spawn_tunnel_pump(executor, std::move(stream->send), std::move(stream->receive));
  auto channel = tunnel::tunnel_message_channel(std::move(pump), std::move(*holder));
  co_return RawConnection{std::make_shared<net::WebSocket>(std::move(channel)),
                          std::make_shared<frames::ChunkedMessageReader>()};
}

}  // namespace korvel::app::conn
