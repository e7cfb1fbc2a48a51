#include "core/secure_random.h"

#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>

#include <cstdlib>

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
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  std::array<std::uint8_t, 32> out{};
  sha256_digest(&ctx, out.size(), out.data());
  return out;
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

static_assert(sizeof(sha256_ctx) <= 128, "Sha256Stream's state is too small for sha256_ctx");

Sha256Stream::Sha256Stream() {
  sha256_init(reinterpret_cast<sha256_ctx*>(state_.data()));
}

void Sha256Stream::update(std::string_view piece) {
  sha256_update(reinterpret_cast<sha256_ctx*>(state_.data()), piece.size(),
                reinterpret_cast<const std::uint8_t*>(piece.data()));
}

std::string Sha256Stream::finish_hex() {
  std::array<std::uint8_t, 32> out{};
  sha256_digest(reinterpret_cast<sha256_ctx*>(state_.data()), out.size(), out.data());
  return hex_of(out);
}

std::vector<std::uint8_t> seal(std::span<const std::uint8_t, 32> key, std::string_view plain) {
  std::vector<std::uint8_t> box(kNonce + plain.size() + kTag);
  random_bytes(std::span(box.data(), kNonce));
  gcm_aes256_ctx ctx;
  gcm_aes256_set_key(&ctx, key.data());
  gcm_aes256_set_iv(&ctx, kNonce, box.data());
  gcm_aes256_encrypt(&ctx, plain.size(), box.data() + kNonce,
                     reinterpret_cast<const std::uint8_t*>(plain.data()));
  gcm_aes256_digest(&ctx, kTag, box.data() + kNonce + plain.size());
  return box;
}

bool is_sealed_box(std::span<const std::uint8_t> box) {
  return box.size() >= kNonce + kTag;
}

Result<std::string> unseal(std::span<const std::uint8_t, 32> key,
                           std::span<const std::uint8_t> box) {
  if (box.size() < kNonce + kTag) return Error{"the sealed value is too short"};
  const std::size_t length = box.size() - kNonce - kTag;
  gcm_aes256_ctx ctx;
  gcm_aes256_set_key(&ctx, key.data());
  gcm_aes256_set_iv(&ctx, kNonce, box.data());
  std::string plain(length, '\0');
  gcm_aes256_decrypt(&ctx, length, reinterpret_cast<std::uint8_t*>(plain.data()),
                     box.data() + kNonce);
  std::uint8_t tag[kTag];
  gcm_aes256_digest(&ctx, kTag, tag);
  if (!nettle_memeql_sec(tag, box.data() + kNonce + length, kTag)) {
    return Error{"the sealed value does not open with this machine's key"};
  }
  return plain;
}

}  // namespace korvel::crypto
