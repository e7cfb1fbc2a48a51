#pragma once

// The notice that ends an install with a pairing secret: the code (or that a password is set),
// its expiry, and a pairing link that carries the node's identity, asked of the freshly started
// daemon over GET /identify.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "client/install/pairing.h"

namespace korvel::install {

inline constexpr std::size_t kMaxIdentifyBytes = 64 * 1024;

std::string local_probe_host(std::string_view bind);
std::string percent_encode_component(std::string_view text);
std::string pairing_link(std::string_view identity, std::string_view name, std::string_view address,
                         std::optional<std::string_view> code);

// The identity of a full HTTP answer to GET /identify: status 200, a JSON object body whose
// "identity" is 64 lower-case hex digits. None for anything else.
std::optional<std::string> identify_answer_identity(std::string_view answer);

// One attempt at the node's address (a numeric address, or "localhost"; a name is never looked
// up): connect (2 s), send the request, read until close or 64 KiB (2 s per read), all within
// `deadline`. None when anything fails.
std::optional<std::string> read_identify_answer(const std::string& host, std::uint16_t port,
                                                std::chrono::steady_clock::time_point deadline);

// Attempts every 500 ms for about `limit` (10 s at install).
std::optional<std::string> wait_for_node_identity(const std::string& host, std::uint16_t port,
                                                  std::chrono::milliseconds limit);

// `link_host` is the name used in the link when the node listens on every address.
void print_pairing_notice(const PairingVerifier& verifier,
                          const std::optional<std::string>& identity, std::string_view node_name,
                          std::string_view bind, std::uint16_t port, std::string_view link_host,
                          std::ostream& out);

}  // namespace korvel::install
