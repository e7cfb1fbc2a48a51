/*
 * Turns a pairing secret into a key, computes proofs under that key, and validates the salt, nonce
 * and iteration count of a challenge. The parsers return errors rather than partial values, and
 * derivation itself checks no range, so check_pairing_iterations has to be called before
 * derive_pairing_key.
 */
#include "identity/pairing.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/cryptography/crypto_primitives.h"
#include "identity/client_auth.h"

namespace korvel::pairing {

namespace {

bool lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Valid only for characters lower_hex has accepted: anything above '9' is taken for a letter from
// a to f.
int nibble(char c) {
  return c <= '9' ? c - '0' : c - 'a' + 10;
}

}  // namespace

PairingKey derive_pairing_key(std::string_view canonical_secret, const Salt& salt,
                              std::uint32_t iterations) {
  PairingKey key{};
  crypto::pbkdf2_hmac_sha256(crypto::bytes_of(canonical_secret), salt, iterations, key);
  return key;
}

std::string pairing_proof(const PairingKey& key, std::string_view label,
                          const identity::NodeKey& presented, const identity::NodeKey& client_nonce,
                          const identity::NodeKey& server_nonce) {
  // Both sides must pass the same order of presented key, client nonce and server nonce, or their
  // proofs differ.
  return client_auth::labelled_hmac_hex(
      key, label,
      {std::span<const std::uint8_t>(presented), std::span<const std::uint8_t>(client_nonce),
       std::span<const std::uint8_t>(server_nonce)});
}

Result<Salt> parse_pairing_salt(std::string_view text) {
  if (!lower_hex(text, 32)) return make_error("pairing salt must be 32 lowercase hex characters");
  Salt salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) {
    // Two characters make one byte, so the 32 checked characters fill the 16-byte salt: "a0" gives
    // 10 << 4 | 0 = 160.
    salt[i] = static_cast<std::uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  }
  return salt;
}

Result<identity::NodeKey> parse_pairing_nonce(std::string_view text) {
  if (!lower_hex(text, 64)) return make_error("nonce must be 64 lowercase hex characters");
  auto nonce = identity::decode_identity_hex(text);
  if (!nonce) return make_error("nonce must be 64 lowercase hex characters");
  return nonce;
}

// Both limits are inclusive: 600000 and 10000000 pass, 599999 and 10000001 do not. PBKDF2's cost
// grows with the count, so the upper limit also caps the work a challenge can demand.
Status<> check_pairing_iterations(std::uint32_t count) {
  if (count < kMinIterations) {
    return make_error(
        fmt::format("pairing challenge asks for {} PBKDF2 iterations, below the required {}", count,
                    kMinIterations));
  }
  if (count > kMaxIterations) {
    return make_error(
        fmt::format("pairing challenge asks for {} PBKDF2 iterations, above the limit of {}", count,
                    kMaxIterations));
  }
  return Unit{};
}

std::string encode_salt_hex(const Salt& salt) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : salt) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace korvel::pairing
