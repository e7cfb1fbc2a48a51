/*
 * Converts 32-byte node keys to and from hex and the 44-byte SPKI form, and judges the key a
 * server presents. The verifier decodes the end-entity bytes, offers the key to a cell shared
 * through a pointer, and only then compares it with the pin. Hex decoding reports errors as
 * results, while SPKI decoding gives an empty optional that the verifier turns into a bad-encoding
 * failure.
 */
#include "identity/identity.h"

#include <algorithm>

namespace korvel::identity {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Gives -1 for anything outside 0-9 and a-f, uppercase included, so callers can test validity and
// value with one function; 'c' gives 12.
int lower_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Result<NodeKey> decode_identity_hex(std::string_view text) {
  // The length is tested first, so the loop below can index up to character 63 without a further
  // bounds check.
  if (text.size() != 2 * kKeySize ||
      !std::all_of(text.begin(), text.end(), [](char c) { return lower_hex_value(c) >= 0; })) {
    return make_error("expected 64 lowercase hex characters");
  }
  NodeKey key{};
  for (std::size_t i = 0; i < kKeySize; ++i) {
    const int high = lower_hex_value(text[2 * i]);
    const int low = lower_hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return make_error("invalid hex");
    // The first character of a pair is the high half: "3f" gives 3 << 4 | 15 = 63.
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

Result<NodeKey> parse_node_identity_hex(std::string_view text) {
  auto key = decode_identity_hex(text);
  if (!key) return with_context("identity must be 64 lowercase hex characters", key.error());
  return key;
}

std::string encode_identity_hex(std::span<const std::uint8_t, kKeySize> key) {
  std::string text;
  text.reserve(2 * kKeySize);
  for (std::uint8_t byte : key) {
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0x0F]);
  }
  return text;
}

std::string identity_fingerprint(std::span<const std::uint8_t, kKeySize> key) {
  const std::string hex = encode_identity_hex(key);
  std::string out;
  // Four groups of 4 characters and three hyphens make 19.
  out.reserve(19);
  for (std::size_t group = 0; group < 4; ++group) {
    if (group > 0) out.push_back('-');
    // Group 2 copies characters 8 to 11, so the whole fingerprint covers the first 8 bytes of the
    // key and two keys that share them look alike.
    out.append(hex, group * 4, 4);
  }
  return out;
}

std::string identity_fingerprint_or_raw(std::string_view text) {
  const auto key = parse_node_identity_hex(text);
  return key ? identity_fingerprint(*key) : std::string(text);
}

std::optional<NodeKey> ed25519_key_from_spki(std::span<const std::uint8_t> spki) {
  // The size test must come before the comparison, which reads 12 bytes from the input whatever
  // its length.
  if (spki.size() != kEd25519SpkiSize ||
      !std::equal(kEd25519SpkiPrefix.begin(), kEd25519SpkiPrefix.end(), spki.begin())) {
    return std::nullopt;
  }
  NodeKey key{};
  // With 44 bytes established, exactly 32 remain after the 12-byte prefix, which fills the key.
  std::copy(spki.begin() + kEd25519SpkiPrefix.size(), spki.end(), key.begin());
  return key;
}

std::array<std::uint8_t, kEd25519SpkiSize> ed25519_spki_of(const NodeKey& key) {
  std::array<std::uint8_t, kEd25519SpkiSize> spki{};
  const auto after_prefix =
      std::copy(kEd25519SpkiPrefix.begin(), kEd25519SpkiPrefix.end(), spki.begin());
  std::copy(key.begin(), key.end(), after_prefix);
  return spki;
}

std::string ServerKeyPin::debug_text() const {
  if (const NodeKey* key = expected()) return "Expect(" + encode_identity_hex(*key) + ")";
  return "AnyEd25519";
}

// The test for an empty cell and the store happen under one lock, so of two simultaneous first
// offers just one gets stored and the other is compared with it.
PresentedKeyCell::Offer PresentedKeyCell::offer(const NodeKey& key) {
  const std::lock_guard lock(mutex_);
  if (!key_) {
    key_ = key;
    return Offer::stored;
  }
  return *key_ == key ? Offer::same : Offer::different;
}

std::optional<NodeKey> PresentedKeyCell::get() const {
  const std::lock_guard lock(mutex_);
  return key_;
}

std::string PresentedKeyCell::debug_text() const {
  // Takes its copy through get(), which releases the mutex before the text is built; holding the
  // lock here as well would deadlock, as std::mutex is not recursive.
  const auto key = get();
  return key ? "PresentedKeyCell(" + encode_identity_hex(*key) + ")" : "PresentedKeyCell(<uninit>)";
}

Status<ChainError> RpkServerVerifier::check_server_chain(std::span<const std::uint8_t> end_entity,
                                                         std::size_t intermediate_count) const {
  // A raw public key has no issuer; anything sent beside it means a certificate chain.
  if (intermediate_count > 0) {
    return ChainError{ChainFailure::unknown_issuer, "invalid peer certificate: unknown issuer"};
  }
  const auto key = ed25519_key_from_spki(end_entity);
  if (!key) return ChainError{ChainFailure::bad_encoding, "invalid peer certificate: bad encoding"};

  // Recorded before the pin comparison so a refused dial can still report what it was shown.
  if (presented_->offer(*key) == PresentedKeyCell::Offer::different) {
    return ChainError{ChainFailure::two_identities, "server presented two different identities"};
  }
  // A null expected key means any Ed25519 key passes this step, though a second, different key in
  // the same cell has already been refused above.
  if (const NodeKey* expected = pin_.expected(); expected && *expected != *key) {
    return ChainError{ChainFailure::application_verification,
                      "invalid peer certificate: application verification failure"};
  }
  return Unit{};
}

std::string RpkServerVerifier::debug_text() const {
  return "RpkServerVerifier { pin: " + pin_.debug_text() +
         ", presented: " + presented_->debug_text() + " }";
}

}  // namespace korvel::identity
