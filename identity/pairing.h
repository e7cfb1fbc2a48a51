#pragma once

// The pairing handshake's cryptography and checks, shared by the client programs and the
// stand-in node: both turn the pairing secret into the same key, and each proves with it that
// it knows the secret, bound to the node's presented key and both sides' nonces.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "identity/identity.h"

namespace korvel::pairing {

inline constexpr std::uint32_t kMinIterations = 600000;
inline constexpr std::uint32_t kMaxIterations = 10000000;

using Salt = std::array<std::uint8_t, 16>;
// The key both sides derive from the secret (PBKDF2-HMAC-SHA256, 32 bytes).
using PairingKey = std::array<std::uint8_t, 32>;

// `canonical_secret` is the code or password after normalize_pairing_code or
// validate_custom_pairing_password (identity/client_auth.h), by the challenge's kind.
PairingKey derive_pairing_key(std::string_view canonical_secret, const Salt& salt,
                              std::uint32_t iterations);

// HMAC-SHA256 under the key over the label, 0x00, the presented key, the client nonce and the
// server nonce; 64 lowercase hex characters. The label is one of proof_labels::kPairing*.
std::string pairing_proof(const PairingKey& key, std::string_view label,
                          const identity::NodeKey& presented, const identity::NodeKey& client_nonce,
                          const identity::NodeKey& server_nonce);

// The checks a client makes of a challenge, in the order it makes them.
Result<Salt> parse_pairing_salt(std::string_view text);
Result<identity::NodeKey> parse_pairing_nonce(std::string_view text);
Status<> check_pairing_iterations(std::uint32_t count);

std::string encode_salt_hex(const Salt& salt);

}  // namespace korvel::pairing
