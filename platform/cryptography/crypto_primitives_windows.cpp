/*
 * The same operations are carried out here by libgcrypt, whose handles, expressions and integers
 * are mostly held by small owning classes. The library must be set up before anything else is
 * asked of it, so the functions that use it call ready() themselves or go through one that does.
 * Errors that are no answer to the caller end the process through must() or abort; a wrong tag or
 * signature is returned as false. Ed25519 keys, messages and signatures travel as S-expressions
 * built from raw bytes.
 */
#include "core/cryptography/crypto_primitives.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace korvel::crypto {
namespace {

// libgcrypt is set up once, before its first use, as its manual asks; its secure memory is left
// off (the program's secrets live in its own memory, as on Linux).
void ready() {
  // A function's static is initialized once even when threads race here; the others wait until the
  // setup is finished.
  static const bool done = [] {
    // This call also initializes the library, so it comes before the controls. It gives null when
    // the library loaded is older than the header compiled against.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) std::abort();
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

// For calls whose failure leaves no usable result. Calls whose failure is an answer, such as the
// tag check, are tested directly instead.
void must(gcry_error_t error) {
  if (error != 0) std::abort();
}

// The state's bytes hold only a handle; the hash context itself is allocated by libgcrypt.
gcry_md_hd_t& handle_in(std::array<unsigned char, 128>& state) {
  return *std::launder(reinterpret_cast<gcry_md_hd_t*>(state.data()));
}

// Owns one S-expression; releasing a null one does nothing. out() is for a call that fills it,
// once per object, since a second fill would lose the first expression unreleased.
class Sexp {
 public:
  Sexp() = default;
  ~Sexp() { gcry_sexp_release(value_); }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  gcry_sexp_t* out() { return &value_; }
  gcry_sexp_t get() const { return value_; }

 private:
  gcry_sexp_t value_ = nullptr;
};

class Mpi {
 public:
  Mpi() : value_(gcry_mpi_new(0)) {}
  explicit Mpi(unsigned long initial) : value_(gcry_mpi_set_ui(nullptr, initial)) {}
  // Takes over a number libgcrypt allocated, which the destructor then releases; it may be null,
  // so the caller checks get() where that can happen.
  explicit Mpi(gcry_mpi_t adopted) : value_(adopted) {}
  ~Mpi() { gcry_mpi_release(value_); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  gcry_mpi_t get() const { return value_; }

 private:
  gcry_mpi_t value_;
};

// A GCM context ready for its text once constructed: key, nonce and associated data go in here, in
// that order, and the caller adds the text and then handles the tag.
class Cipher {
 public:
  explicit Cipher(std::span<const std::uint8_t, 32> key,
                  std::span<const std::uint8_t, kGcmNonceSize> nonce,
                  std::span<const std::uint8_t> associated) {
    ready();
    must(gcry_cipher_open(&handle_, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0));
    must(gcry_cipher_setkey(handle_, key.data(), key.size()));
    must(gcry_cipher_setiv(handle_, nonce.data(), nonce.size()));
    must(gcry_cipher_authenticate(handle_, associated.data(), associated.size()));
  }
  ~Cipher() { gcry_cipher_close(handle_); }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
  gcry_cipher_hd_t get() const { return handle_; }

 private:
  gcry_cipher_hd_t handle_ = nullptr;
};

// The 32 bytes of a signature's part `name` (r or s), as libgcrypt writes them for EdDSA.
void copy_part(gcry_sexp_t signature, const char* name, std::uint8_t* out) {
  // The token found is a new list such as (r value), owned by `part`; element 0 is the name, so
  // the value is element 1.
  Sexp part;
  *part.out() = gcry_sexp_find_token(signature, name, 0);
  if (part.get() == nullptr) std::abort();
  std::size_t length = 0;
  // The pointer leads into `part`, so the bytes are copied out before it is released.
  const char* data = gcry_sexp_nth_data(part.get(), 1, &length);
  if (data == nullptr || length != 32) std::abort();
  std::memcpy(out, data, 32);
}

}  // namespace

Sha256Hash::Sha256Hash() {
  ready();
  gcry_md_hd_t handle = nullptr;
  must(gcry_md_open(&handle, GCRY_MD_SHA256, 0));
  new (state_.data()) gcry_md_hd_t(handle);
}

Sha256Hash::~Sha256Hash() {
  // The context behind the handle is libgcrypt's allocation, so it must be closed here, unlike
  // plain data.
  gcry_md_close(handle_in(state_));
}

void Sha256Hash::update(std::span<const std::uint8_t> piece) {
  gcry_md_write(handle_in(state_), piece.data(), piece.size());
}

Digest256 Sha256Hash::finish() {
  Digest256 out{};
  // Reading finalizes the hash and gives a pointer into the context, so the copy must come before
  // the reset. The reset then lets a later update begin a new message.
  std::memcpy(out.data(), gcry_md_read(handle_in(state_), GCRY_MD_SHA256), out.size());
  gcry_md_reset(handle_in(state_));
  return out;
}

Digest256 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  ready();
  gcry_md_hd_t handle = nullptr;
  must(gcry_md_open(&handle, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC));
  Digest256 out{};
  // The result is kept rather than checked at once, so that the handle is closed on both paths
  // before must() judges it.
  const gcry_error_t keyed = gcry_md_setkey(handle, key.data(), key.size());
  if (keyed == 0) {
    gcry_md_write(handle, message.data(), message.size());
    std::memcpy(out.data(), gcry_md_read(handle, GCRY_MD_SHA256), out.size());
  }
  gcry_md_close(handle);
  must(keyed);
  return out;
}

void pbkdf2_hmac_sha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out) {
  ready();
  // For PBKDF2 the sub-algorithm is the hash under the HMAC. Parameters the library refuses end
  // the process, as the function has no result to report them by.
  must(gcry_kdf_derive(secret.data(), secret.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt.data(),
                       salt.size(), iterations, out.size(), out.data()));
}

void aes256_gcm_seal(std::span<const std::uint8_t, 32> key,
                     std::span<const std::uint8_t, kGcmNonceSize> nonce,
                     std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain,
                     std::span<std::uint8_t> cipher, std::span<std::uint8_t, kGcmTagSize> tag) {
  Cipher context(key, nonce, associated);
  // Marks the next call as the last piece of text, so it has to precede the encryption.
  must(gcry_cipher_final(context.get()));
  // The output room is stated as plain.size(), so `cipher` must be at least that long.
  must(gcry_cipher_encrypt(context.get(), cipher.data(), plain.size(), plain.data(), plain.size()));
  must(gcry_cipher_gettag(context.get(), tag.data(), tag.size()));
}

bool aes256_gcm_open(std::span<const std::uint8_t, 32> key,
                     std::span<const std::uint8_t, kGcmNonceSize> nonce,
                     std::span<const std::uint8_t> associated, std::span<const std::uint8_t> cipher,
                     std::span<const std::uint8_t, kGcmTagSize> tag,
                     std::span<std::uint8_t> plain) {
  Cipher context(key, nonce, associated);
  must(gcry_cipher_final(context.get()));
  must(gcry_cipher_decrypt(context.get(), plain.data(), cipher.size(), cipher.data(),
                           cipher.size()));
  // A mismatch is an answer, not an error, so it bypasses must(). By then `plain` already holds
  // the decrypted bytes, and all of it is zeroed before false is returned.
  if (gcry_cipher_checktag(context.get(), tag.data(), tag.size()) == 0) return true;
  std::fill(plain.begin(), plain.end(), std::uint8_t{0});
  return false;
}

bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Differences are gathered over the whole length with no early exit, and volatile keeps the
  // compiler from adding one. Bytes 5 and 4 leave 1 in `differ`, which later equal bytes cannot
  // clear. Two empty spans are equal.
  volatile std::uint8_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ = differ | (a[i] ^ b[i]);
  return differ == 0;
}

Ed25519PublicBytes ed25519_public_key_of(const Ed25519SeedBytes& seed) {
  ready();
  Sexp key;
  // Only the secret part d is given; the curve context works out the public point when it is asked
  // for q. Each %b takes an int length and then a pointer, hence the casts.
  must(gcry_sexp_build(key.out(), nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                       static_cast<int>(seed.size()), seed.data()));
  gcry_ctx_t context = nullptr;
  must(gcry_mpi_ec_new(&context, key.get(), nullptr));
  // "q@eddsa" asks for the point in its EdDSA encoding, and the 1 for a copy, which therefore
  // outlives the context released next.
  Mpi point(gcry_mpi_ec_get_mpi("q@eddsa", context, 1));
  gcry_ctx_release(context);
  unsigned int bits = 0;
  const void* encoded = point.get() == nullptr ? nullptr : gcry_mpi_get_opaque(point.get(), &bits);
  // The length is in bits: 256 is the 32 bytes copied below.
  if (encoded == nullptr || bits != 256) std::abort();
  Ed25519PublicBytes out{};
  std::memcpy(out.data(), encoded, out.size());
  return out;
}

Ed25519SignatureBytes ed25519_signature_of(const Ed25519SeedBytes& seed,
                                           std::span<const std::uint8_t> message) {
  const Ed25519PublicBytes public_key = ed25519_public_key_of(seed);
  Sexp key, data, signature;
  must(gcry_sexp_build(key.out(), nullptr,
                       "(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))",
                       static_cast<int>(public_key.size()), public_key.data(),
                       static_cast<int>(seed.size()), seed.data()));
  // The message goes in whole, since EdDSA does its own SHA-512 hashing; a digest passed here
  // would give a different signature. Verification must build this same expression.
  must(gcry_sexp_build(data.out(), nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                       static_cast<int>(message.size()), message.data()));
  must(gcry_pk_sign(signature.out(), data.get(), key.get()));
  Ed25519SignatureBytes out{};
  // The signature is r followed by s, 32 bytes each; verification splits it at the same place.
  copy_part(signature.get(), "r", out.data());
  copy_part(signature.get(), "s", out.data() + 32);
  return out;
}

bool ed25519_signature_holds(const Ed25519PublicBytes& key, std::span<const std::uint8_t> message,
                             const Ed25519SignatureBytes& signature) {
  // libgcrypt ends the process, where Nettle answers no, on a key that names no point.
  if (!ed25519_names_curve_point(key)) return false;
  ready();
  Sexp public_key, data, value;
  must(gcry_sexp_build(public_key.out(), nullptr,
                       "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                       static_cast<int>(key.size()), key.data()));
  must(gcry_sexp_build(data.out(), nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                       static_cast<int>(message.size()), message.data()));
  must(gcry_sexp_build(value.out(), nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(),
                       32, signature.data() + 32));
  // Every error counts as a signature that does not hold, not only a mismatch.
  return gcry_pk_verify(value.get(), data.get(), public_key.get()) == 0;
}

bool ed25519_names_curve_point(std::span<const std::uint8_t, 32> encoded) {
  ready();
  std::array<std::uint8_t, 32> big_endian{};
  std::reverse_copy(encoded.begin(), encoded.end(), big_endian.begin());
  // After the reversal this byte holds the sign of x in its top bit; the sign does not affect
  // whether a point exists.
  big_endian[0] &= 0x7f;

  // p = 2²⁵⁵ - 19.
  Mpi p(1);
  gcry_mpi_mul_2exp(p.get(), p.get(), 255);
  gcry_mpi_sub_ui(p.get(), p.get(), 19);

  gcry_mpi_t scanned = nullptr;
  // The scan allocates the number, and `y` adopts it at once, so every return below releases it.
  must(gcry_mpi_scan(&scanned, GCRYMPI_FMT_USG, big_endian.data(), big_endian.size(), nullptr));
  Mpi y(scanned);
  gcry_mpi_mod(y.get(), y.get(), p.get());

  // The curve: -x² + y² = 1 + d·x²·y² with d = -121665/121666, so x² = (y² - 1) / (d·y² + 1).
  // Every value is kept in [0, p): a negative one is written as p less its size.
  Mpi d(121666);
  if (gcry_mpi_invm(d.get(), d.get(), p.get()) == 0) return false;
  // p - 121665 stands for -121665, so the product is d = -121665/121666 modulo p.
  Mpi minus(121665);
  gcry_mpi_sub(minus.get(), p.get(), minus.get());
  gcry_mpi_mulm(d.get(), d.get(), minus.get(), p.get());

  Mpi y2, u, v, x2, one(1);
  gcry_mpi_mulm(y2.get(), y.get(), y.get(), p.get());
  // p is added before 1 is taken away so that u does not go negative: y² = 0 gives p - 1, and y² =
  // 1 gives p, which reduces to 0.
  gcry_mpi_add(u.get(), y2.get(), p.get());
  gcry_mpi_sub_ui(u.get(), u.get(), 1);
  gcry_mpi_mod(u.get(), u.get(), p.get());
  gcry_mpi_mulm(v.get(), d.get(), y2.get(), p.get());
  gcry_mpi_addm(v.get(), v.get(), one.get(), p.get());
  if (gcry_mpi_invm(v.get(), v.get(), p.get()) == 0) return false;
  gcry_mpi_mulm(x2.get(), u.get(), v.get(), p.get());
  // Zero is a square, but any power of it here is 0 and not 1, so the test below would refuse it.
  if (gcry_mpi_cmp_ui(x2.get(), 0) == 0) return true;
  // Euler's criterion: x² is a square modulo p where x²^((p-1)/2) is 1.
  Mpi exponent, power;
  // p is odd, so the shift halves p - 1 exactly. With 13 in place of p the exponent is 6: 4 to the
  // 6th leaves 1, and 4 is 2 squared, while 2 to the 6th leaves 12, and 2 is no square.
  gcry_mpi_sub_ui(exponent.get(), p.get(), 1);
  gcry_mpi_rshift(exponent.get(), exponent.get(), 1);
  gcry_mpi_powm(power.get(), x2.get(), exponent.get(), p.get());
  return gcry_mpi_cmp_ui(power.get(), 1) == 0;
}

}  // namespace korvel::crypto
