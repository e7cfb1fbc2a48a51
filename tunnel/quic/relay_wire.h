#pragma once

// The datagrams between tunnel endpoints and a relay. Every datagram begins with the four bytes
// "KRL1" and a kind byte:
//
//   register   endpoint -> relay   endpoint id (32)
//   challenge  relay -> endpoint   nonce (32)
//   proof      endpoint -> relay   endpoint id (32), signature (64) over the label and nonce
//   registered relay -> endpoint   endpoint id (32)
//   to_node    dialer -> relay     endpoint id (32), QUIC packet
//   from_client relay -> endpoint  dialer address (18), QUIC packet
//   to_client  endpoint -> relay   dialer address (18), QUIC packet
//   from_node  relay -> dialer     endpoint id (32), QUIC packet
//
// An endpoint serves the dialer side of this itself too: a to_node datagram sent straight to an
// endpoint for its own id is answered with from_node datagrams, so an endpoint is its own relay.
// The relay only forwards: the QUIC handshake inside authenticates the endpoint to the dialer
// (its raw public key is the endpoint id), so a relay can neither read nor stand in for it. The
// proof keeps anyone but the key's holder from registering an endpoint id.

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvel::tunnel::relay {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'K', 'R', 'L', '1'};
// What a registration proof signs, before the relay's nonce.
inline constexpr std::string_view kRegistrationLabel = "korvel-relay-registration-v1";
inline constexpr std::size_t kIdSize = 32;
inline constexpr std::size_t kNonceSize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kAddressSize = 18;  // 16 address bytes (IPv4 mapped), 2 port bytes
inline constexpr std::size_t kHeader = kMagic.size() + 1;
// Larger datagrams are dropped: a QUIC packet and the longest header fit in it.
inline constexpr std::size_t kMaxDatagram = 16384 + kHeader + kIdSize;

enum class Kind : std::uint8_t {
  register_endpoint = 1,
  challenge = 2,
  proof = 3,
  registered = 4,
  to_node = 5,
  from_client = 6,
  to_client = 7,
  from_node = 8,
};

inline std::string datagram(Kind kind, std::span<const std::uint8_t> a,
                            std::span<const std::uint8_t> b = {}) {
  std::string out(reinterpret_cast<const char*>(kMagic.data()), kMagic.size());
  out.push_back(static_cast<char>(kind));
  out.append(reinterpret_cast<const char*>(a.data()), a.size());
  out.append(reinterpret_cast<const char*>(b.data()), b.size());
  return out;
}

// The kind and the rest of a relay datagram; none for anything else.
struct Parsed {
  Kind kind;
  std::span<const std::uint8_t> body;
};
inline std::optional<Parsed> parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeader || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    return std::nullopt;
  }
  const std::uint8_t kind = bytes[kMagic.size()];
  if (kind < 1 || kind > 8) return std::nullopt;
  return Parsed{static_cast<Kind>(kind), bytes.subspan(kHeader)};
}

inline std::array<std::uint8_t, kAddressSize> encode_address(
    const boost::asio::ip::udp::endpoint& endpoint) {
  std::array<std::uint8_t, kAddressSize> out{};
  boost::asio::ip::address_v6 v6 =
      endpoint.address().is_v4()
          ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, endpoint.address().to_v4())
          : endpoint.address().to_v6();
  const auto bytes = v6.to_bytes();
  std::memcpy(out.data(), bytes.data(), 16);
  out[16] = static_cast<std::uint8_t>(endpoint.port() >> 8);
  out[17] = static_cast<std::uint8_t>(endpoint.port() & 0xFF);
  return out;
}

inline boost::asio::ip::udp::endpoint decode_address(std::span<const std::uint8_t> bytes) {
  boost::asio::ip::address_v6::bytes_type raw{};
  std::memcpy(raw.data(), bytes.data(), 16);
  const boost::asio::ip::address_v6 v6(raw);
  const std::uint16_t port = static_cast<std::uint16_t>(bytes[16] << 8 | bytes[17]);
  if (v6.is_v4_mapped()) {
    return {boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6), port};
  }
  return {v6, port};
}

// The bytes a registration proof signs.
inline std::string registration_message(std::span<const std::uint8_t> nonce) {
  std::string out(kRegistrationLabel);
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  return out;
}

}  // namespace korvel::tunnel::relay
