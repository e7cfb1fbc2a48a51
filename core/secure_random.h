#pragma once

// Randomness and digests the desktop application needs for its own files and sign-ins: bytes from
// the operating system's random source, version-4 UUIDs, SHA-256 and a sealed box (AES-256-GCM)
// for secrets kept at rest.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cryptography/crypto_primitives.h"
#include "core/result/result.h"

namespace korvel::crypto {

// Fills `out` from the kernel's random source; it never returns fewer bytes.
void random_bytes(std::span<std::uint8_t> out);
// The same for a caller that answers the failure in words: "system random number generator
// failed" when the system gives none.
Status<> try_random_bytes(std::span<std::uint8_t> out);

// The 16 bytes of a random (version 4, variant 1) UUID.
std::array<std::uint8_t, 16> random_uuid_bytes();
// Its lower-case hyphenated text.
std::string random_uuid_text();

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

// A SHA-256 fed piece by piece, for files and downloads that are never held whole.
class Sha256Stream {
 public:
  void update(std::string_view piece);
  // The lower-case hex digest of everything fed so far; the stream starts afresh afterwards.
  std::string finish_hex();

 private:
  Sha256Hash hash_;
};

// AES-256-GCM with a fresh 12-byte nonce: nonce, ciphertext and tag, in that order.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t, 32> key, std::string_view plain);
// Whether `box` is long enough to be a sealed value (its nonce and tag at least).
bool is_sealed_box(std::span<const std::uint8_t> box);
// The plain text of a sealed box; an error when the box was changed or the key is another.
Result<std::string> unseal(std::span<const std::uint8_t, 32> key,
                           std::span<const std::uint8_t> box);

}  // namespace korvel::crypto
