// korvel-testrelay: the stand-in relay of the tunnel tests. Endpoints register by proving they
// hold the key of their endpoint id; dialers reach a registered endpoint by its id; the relay
// forwards the QUIC packets both ways and nothing else (see tunnel/quic/relay_wire.h).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio_helpers.h"
#include "core/secure_random.h"
#include "identity/ed25519_point.h"
#include "identity/ed25519_sign.h"
#include "tunnel/quic/relay_wire.h"

namespace {

namespace asio = boost::asio;
namespace relay = korvel::tunnel::relay;
using korvel::kNoThrow;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;

// A registration and a dialer's permission to hear from an endpoint last this long unrefreshed.
constexpr std::chrono::seconds kRegistrationLife{60};
constexpr std::chrono::seconds kPairLife{60};
constexpr std::chrono::seconds kChallengeLife{10};
// Bounds on what strangers can make the relay remember.
constexpr std::size_t kMaxEntries = 4096;

using Id = std::array<std::uint8_t, relay::kIdSize>;

struct Registration {
  udp::endpoint at;
  Clock::time_point until;
};

struct Challenge {
  std::array<std::uint8_t, relay::kNonceSize> nonce;
  Id id;
  Clock::time_point until;
};

class Relay {
 public:
  explicit Relay(udp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<void> run() {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(buffer), from, kNoThrow);
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      if (ec || n > relay::kMaxDatagram) continue;
      handle({buffer.data(), n}, from);
    }
  }

  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void send(const udp::endpoint& to, const std::string& bytes) {
    boost::system::error_code ignored;
    socket_.send_to(asio::buffer(bytes), to, 0, ignored);
  }

  static Id id_of(std::span<const std::uint8_t> bytes) {
    Id id{};
    std::copy_n(bytes.begin(), id.size(), id.begin());
    return id;
  }

  void forget_expired() {
    const auto now = Clock::now();
    std::erase_if(registrations_, [&](const auto& e) { return e.second.until < now; });
    std::erase_if(challenges_, [&](const auto& e) { return e.second.until < now; });
    std::erase_if(pairs_, [&](const auto& e) { return e.second < now; });
  }

  void handle(std::span<const std::uint8_t> bytes, const udp::endpoint& from) {
    auto parsed = relay::parse(bytes);
    if (!parsed) return;
    auto body = parsed->body;
    const auto now = Clock::now();
    switch (parsed->kind) {
      case relay::Kind::register_endpoint: {
        if (body.size() != relay::kIdSize) return;
        const Id id = id_of(body);
        if (!korvel::is_ed25519_public_key(std::span<const std::uint8_t, 32>(id))) return;
        if (challenges_.size() >= kMaxEntries) forget_expired();
        if (challenges_.size() >= kMaxEntries) return;
        Challenge challenge{{}, id, now + kChallengeLife};
        korvel::crypto::random_bytes(challenge.nonce);
        challenges_[key_of(from)] = challenge;
        send(from, relay::datagram(relay::Kind::challenge, challenge.nonce));
        return;
      }
      case relay::Kind::proof: {
        if (body.size() != relay::kIdSize + relay::kSignatureSize) return;
        auto found = challenges_.find(key_of(from));
        if (found == challenges_.end() || found->second.until < now) return;
        const Id id = id_of(body);
        if (id != found->second.id) return;
        korvel::Ed25519Signature signature{};
        std::copy_n(body.begin() + relay::kIdSize, signature.size(), signature.begin());
        const std::string message = relay::registration_message(found->second.nonce);
        if (!korvel::ed25519_verify(
                id, {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()},
                signature)) {
          return;
        }
        challenges_.erase(found);
        if (registrations_.size() >= kMaxEntries) forget_expired();
        if (registrations_.size() >= kMaxEntries && !registrations_.contains(id)) return;
        registrations_[id] = Registration{from, now + kRegistrationLife};
        send(from, relay::datagram(relay::Kind::registered, id));
        return;
      }
      case relay::Kind::to_node: {
        if (body.size() <= relay::kIdSize) return;
        const Id id = id_of(body);
        auto found = registrations_.find(id);
        if (found == registrations_.end() || found->second.until < now) return;
        const std::string pair = key_of(from) + std::string(id.begin(), id.end());
        if (!pairs_.contains(pair) && pairs_.size() >= kMaxEntries) forget_expired();
        if (!pairs_.contains(pair) && pairs_.size() >= kMaxEntries) return;
        pairs_[pair] = now + kPairLife;
        send(found->second.at,
             relay::datagram(relay::Kind::from_client, relay::encode_address(from),
                             body.subspan(relay::kIdSize)));
        return;
      }
      case relay::Kind::to_client: {
        if (body.size() <= relay::kAddressSize) return;
        // Only a registered endpoint, and only to a dialer that has written to it lately.
        const Id* sender = nullptr;
        for (const auto& [id, registration] : registrations_) {
          if (registration.at == from && registration.until >= now) sender = &id;
        }
        if (sender == nullptr) return;
        const udp::endpoint client = relay::decode_address(body.first(relay::kAddressSize));
        const std::string pair = key_of(client) + std::string(sender->begin(), sender->end());
        auto allowed = pairs_.find(pair);
        if (allowed == pairs_.end() || allowed->second < now) return;
        send(client,
             relay::datagram(relay::Kind::from_node, *sender, body.subspan(relay::kAddressSize)));
        return;
      }
      default:
        return;
    }
  }

  static std::string key_of(const udp::endpoint& at) {
    const auto bytes = relay::encode_address(at);
    return std::string(bytes.begin(), bytes.end());
  }

  udp::socket socket_;
  std::map<Id, Registration> registrations_;
  std::map<std::string, Challenge> challenges_;
  std::map<std::string, Clock::time_point> pairs_;
};

int fail(const std::string& text, int status) {
  std::fprintf(stderr, "korvel-testrelay: %s\n", text.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string host = "127.0.0.1";
  unsigned long port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--port" || arg == "--host") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--host") {
        host = value;
        continue;
      }
      char* end = nullptr;
      port = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port > 65535) return fail("--port needs 0 to 65535", 2);
    } else if (arg == "--help") {
      std::puts(
          "korvel-testrelay [--host H] [--port N]: the stand-in tunnel relay; prints "
          "\"listening on HOST:PORT\" (UDP), then forwards between registered endpoints and "
          "the dialers that ask for them");
      return 0;
    } else {
      return fail("unknown option " + std::string(arg), 2);
    }
  }
  asio::io_context io;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return fail("--host needs an IP address", 2);
  udp::socket socket(io);
  socket.open(udp::endpoint(address, 0).protocol(), ec);
  if (!ec) socket.bind(udp::endpoint(address, static_cast<std::uint16_t>(port)), ec);
  if (ec) return fail("cannot listen on " + host + ": " + ec.message(), 1);
  const auto local = socket.local_endpoint();
  Relay relay_server(std::move(socket));
  const std::string shown = local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                                    : local.address().to_string();
  // Set before the address is shown: a harness may ask the relay to stop as soon as it has read it.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  std::printf("listening on %s:%u\n", shown.c_str(), static_cast<unsigned>(local.port()));
  std::fflush(stdout);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (!error) relay_server.close();
  });
  asio::co_spawn(io, relay_server.run(), asio::detached);
  io.run();
  return 0;
}
