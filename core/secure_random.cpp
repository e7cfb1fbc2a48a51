/*
 * Builds UUIDs, SHA-256 digests and sealed boxes on the system's random source and the
 * cryptographic primitives. UUIDs and nonces are drawn through random_bytes, which ends the
 * process when the source fails, so their callers have no error to handle. seal and unseal share
 * one layout, set by kNonce and kTag; changing either length would leave boxes already stored
 * unreadable.
 */
#include "core/secure_random.h"

#include <cstdlib>

#include "core/cryptography/crypto_primitives.h"
#include "core/system_random.h"

namespace korvel::crypto {
namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

}  // namespace

Status<> try_random_bytes(std::span<std::uint8_t> out) {
  return fill_from_system_random(out);
}

void random_bytes(std::span<std::uint8_t> out) {
  // Without a random source no secret can be made; going on would hand out guessable ones.
  if (!try_random_bytes(out)) std::abort();
}

std::array<std::uint8_t, 16> random_uuid_bytes() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b);
  // The top four bits become the version and the top two of byte 8 the variant, the rest staying
  // random: 0xAB turns into 0x4B here, and 0xFF into 0xBF below.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

std::string random_uuid_text() {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto b = random_uuid_bytes();
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  return sha256_of(bytes_of(data));
}

namespace {

std::string hex_of(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  return hex_of(sha256(data));
}

void Sha256Stream::update(std::string_view piece) {
  hash_.update(bytes_of(piece));
}

std::string Sha256Stream::finish_hex() {
  return hex_of(hash_.finish());
}

std::vector<std::uint8_t> seal(std::span<const std::uint8_t, 32> key, std::string_view plain) {
  // A 5-byte text makes a box of 33 bytes: nonce at 0 to 11, ciphertext at 12 to 16, tag at 17 to
  // 32.
  std::vector<std::uint8_t> box(kNonce + plain.size() + kTag);
  // Drawn anew for each box, because GCM loses its protection when a nonce repeats under the same
  // key.
  random_bytes(std::span(box.data(), kNonce));
  const std::span<std::uint8_t> whole(box);
  aes256_gcm_seal(key, whole.first<kNonce>(), {}, bytes_of(plain),
                  whole.subspan(kNonce, plain.size()),
                  whole.subspan(kNonce + plain.size()).first<kTag>());
  return box;
}

bool is_sealed_box(std::span<const std::uint8_t> box) {
  return box.size() >= kNonce + kTag;
}

Result<std::string> unseal(std::span<const std::uint8_t, 32> key,
                           std::span<const std::uint8_t> box) {
  // Must come before the subtraction, which is unsigned and would wrap for a shorter box. Exactly
  // 28 bytes pass, as a sealed empty text.
  if (box.size() < kNonce + kTag) return Error{"the sealed value is too short"};
  const std::size_t length = box.size() - kNonce - kTag;
  std::string plain(length, '\0');
  if (!aes256_gcm_open(key, box.first<kNonce>(), {}, box.subspan(kNonce, length),
                       box.subspan(kNonce + length).first<kTag>(),
                       std::span(reinterpret_cast<std::uint8_t*>(plain.data()), length))) {
    return Error{"the sealed value does not open with this machine's key"};
  }
  return plain;
}

}  // namespace korvel::crypto
