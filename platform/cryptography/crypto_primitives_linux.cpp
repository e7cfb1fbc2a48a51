/*
 * Hashing, HMAC, key derivation, AES-256-GCM and Ed25519 are carried out by Nettle, and the
 * curve-point test by GMP integers. Sha256Hash keeps Nettle's context inside its own byte array
 * and takes pieces until finish, while the free functions work on locals of one call and share no
 * state. Signing first derives the public key from the seed. A tag or signature that does not
 * match comes back as false.
 */
#include "core/cryptography/crypto_primitives.h"

#include <gmp.h>
#include <nettle/eddsa.h>
#include <nettle/gcm.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>
#include <new>

// Nettle names its functions through macros; this body's own function of that name is the door's.
#undef pbkdf2_hmac_sha256

namespace korvel::crypto {
namespace {

// The context is built inside a 128-byte array, so a larger or more strictly aligned one must stop
// the build rather than overrun the array.
static_assert(sizeof(sha256_ctx) <= 128 && alignof(sha256_ctx) <= alignof(std::max_align_t),
              "Sha256Hash's state does not hold Nettle's context");

sha256_ctx* context_in(std::array<unsigned char, 128>& state) {
  return std::launder(reinterpret_cast<sha256_ctx*>(state.data()));
}

// Owns one GMP number, so the early returns of the curve test release it. Copying is deleted
// because two copies of an mpz_t would share, and clear, the same storage.
class Integer {
 public:
  Integer() { mpz_init(value_); }
  explicit Integer(long initial) { mpz_init_set_si(value_, initial); }
  ~Integer() { mpz_clear(value_); }
  Integer(const Integer&) = delete;
  Integer& operator=(const Integer&) = delete;
  mpz_ptr get() { return value_; }

 private:
  mpz_t value_;
};

}  // namespace

Sha256Hash::Sha256Hash() {
  sha256_init(new (state_.data()) sha256_ctx);
}

// Nettle's context is plain data that owns no memory, so there is nothing to release.
Sha256Hash::~Sha256Hash() = default;

void Sha256Hash::update(std::span<const std::uint8_t> piece) {
  sha256_update(context_in(state_), piece.size(), piece.data());
}

Digest256 Sha256Hash::finish() {
  Digest256 out{};
  // Writing the digest also resets the context, so a later update begins a new message.
  sha256_digest(context_in(state_), out.size(), out.data());
  return out;
}

Digest256 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  hmac_sha256_ctx context;
  hmac_sha256_set_key(&context, key.size(), key.data());
  hmac_sha256_update(&context, message.size(), message.data());
  Digest256 digest{};
  hmac_sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

void pbkdf2_hmac_sha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out) {
  nettle_pbkdf2_hmac_sha256(secret.size(), secret.data(), iterations, salt.size(), salt.data(),
                            out.size(), out.data());
}

// `cipher` must have room for plain.size() bytes, as no length is checked here. A nonce must not
// be used twice with one key, or GCM loses both its secrecy and its authentication.
void aes256_gcm_seal(std::span<const std::uint8_t, 32> key,
                     std::span<const std::uint8_t, kGcmNonceSize> nonce,
                     std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain,
                     std::span<std::uint8_t> cipher, std::span<std::uint8_t, kGcmTagSize> tag) {
  gcm_aes256_ctx context;
  gcm_aes256_set_key(&context, key.data());
  gcm_aes256_set_iv(&context, nonce.size(), nonce.data());
  // Associated data enters the tag ahead of the text, so it has to come before the encryption.
  if (!associated.empty()) gcm_aes256_update(&context, associated.size(), associated.data());
  gcm_aes256_encrypt(&context, plain.size(), cipher.data(), plain.data());
  gcm_aes256_digest(&context, tag.size(), tag.data());
}

bool aes256_gcm_open(std::span<const std::uint8_t, 32> key,
                     std::span<const std::uint8_t, kGcmNonceSize> nonce,
                     std::span<const std::uint8_t> associated, std::span<const std::uint8_t> cipher,
                     std::span<const std::uint8_t, kGcmTagSize> tag,
                     std::span<std::uint8_t> plain) {
  gcm_aes256_ctx context;
  gcm_aes256_set_key(&context, key.data());
  gcm_aes256_set_iv(&context, nonce.size(), nonce.data());
  if (!associated.empty()) gcm_aes256_update(&context, associated.size(), associated.data());
  // The text is written to `plain` before the tag is known to match, which is why a failure below
  // wipes it.
  gcm_aes256_decrypt(&context, cipher.size(), plain.data(), cipher.data());
  std::array<std::uint8_t, kGcmTagSize> computed{};
  gcm_aes256_digest(&context, computed.size(), computed.data());
  // nettle_memeql_sec gives nonzero for equal bytes, and its time does not tell where two tags
  // differ.
  if (nettle_memeql_sec(computed.data(), tag.data(), tag.size()) != 0) return true;
  std::fill(plain.begin(), plain.end(), std::uint8_t{0});
  return false;
}

bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The size test comes first so that `b` is not read past its end; only a difference in length
  // shows in the time taken.
  return a.size() == b.size() && nettle_memeql_sec(a.data(), b.data(), a.size()) != 0;
}

Ed25519PublicBytes ed25519_public_key_of(const Ed25519SeedBytes& seed) {
  Ed25519PublicBytes key{};
  ed25519_sha512_public_key(key.data(), seed.data());
  return key;
}

Ed25519SignatureBytes ed25519_signature_of(const Ed25519SeedBytes& seed,
                                           std::span<const std::uint8_t> message) {
  const Ed25519PublicBytes key = ed25519_public_key_of(seed);
  Ed25519SignatureBytes signature{};
  ed25519_sha512_sign(key.data(), seed.data(), message.size(), message.data(), signature.data());
  return signature;
}

bool ed25519_signature_holds(const Ed25519PublicBytes& key, std::span<const std::uint8_t> message,
                             const Ed25519SignatureBytes& signature) {
  return ed25519_sha512_verify(key.data(), message.size(), message.data(), signature.data()) == 1;
}

bool ed25519_names_curve_point(std::span<const std::uint8_t, 32> encoded) {
  std::array<std::uint8_t, 32> big_endian{};
  std::reverse_copy(encoded.begin(), encoded.end(), big_endian.begin());
  // The encoding is little-endian, so its last byte is now first. Its top bit is the sign of x,
  // not part of y, and x and -x exist together, so it is dropped.
  big_endian[0] &= 0x7f;

  Integer p(1);
  mpz_mul_2exp(p.get(), p.get(), 255);
  mpz_sub_ui(p.get(), p.get(), 19);

  Integer y;
  mpz_import(y.get(), big_endian.size(), 1, 1, 1, 0, big_endian.data());
  // An encoded y of p or more is reduced, not refused: p + 1 is treated as 1.
  mpz_mod(y.get(), y.get(), p.get());

  // The curve: -x² + y² = 1 + d·x²·y² with d = -121665/121666, so x² = (y² - 1) / (d·y² + 1).
  Integer d(121666);
  if (mpz_invert(d.get(), d.get(), p.get()) == 0) return false;
  mpz_mul_si(d.get(), d.get(), -121665);
  mpz_mod(d.get(), d.get(), p.get());

  // u becomes the numerator and v the denominator; dividing modulo p is multiplying by v's
  // inverse. mpz_mod never gives a negative result, so y = 0 makes u = p - 1.
  Integer y2, u, v, x2;
  mpz_mul(y2.get(), y.get(), y.get());
  mpz_mod(y2.get(), y2.get(), p.get());
  mpz_sub_ui(u.get(), y2.get(), 1);
  mpz_mod(u.get(), u.get(), p.get());
  mpz_mul(v.get(), d.get(), y2.get());
  mpz_add_ui(v.get(), v.get(), 1);
  mpz_mod(v.get(), v.get(), p.get());
  if (mpz_invert(v.get(), v.get(), p.get()) == 0) return false;
  mpz_mul(x2.get(), u.get(), v.get());
  mpz_mod(x2.get(), x2.get(), p.get());
  // Zero is a square but its Legendre symbol is 0, so it is tested apart. For y = 1, u and x² are
  // 0 and the point exists; for y = 0, x² is -1, a square because p leaves 1 when divided by 4.
  return mpz_sgn(x2.get()) == 0 || mpz_legendre(x2.get(), p.get()) == 1;
}

}  // namespace korvel::crypto
