/*
 * Derives and compares the keyed proofs of a handshake and brings pairing secrets into canonical
 * form. The presented key and a nonce are hashed under the token by labelled_hmac_hex, and the hex
 * text is then matched against what the node sent. Typed codes go through normalize_pairing_code,
 * which yields the bare characters that format_pairing_code groups without checking them. No state
 * is kept between calls; failures come back as Result errors, a false, or the ClientAuthError
 * values worded here.
 */
#include "identity/client_auth.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "core/cryptography/crypto_primitives.h"
#include "core/secure_random.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "identity/proof_labels.h"

namespace korvel::client_auth {

// The dash goes in before a character, so none trails: 7 characters give "ABCDE-FG", 20 give 23.
std::string format_pairing_code(std::string_view normalized) {
  std::string out;
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    if (i > 0 && i % 5 == 0) out += '-';
    out += normalized[i];
  }
  return out;
}

Result<std::string> generate_pairing_code() {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::array<std::uint8_t, 20> bytes{};
  if (auto filled = crypto::try_random_bytes(bytes); !filled) return std::move(filled.error());
  std::string code;
  // 256 is a multiple of 32, so the low five bits pick each symbol equally often: byte 0x2A gives
  // index 10, 'A'.
  for (std::uint8_t b : bytes) code += kAlphabet[b & 0x1F];
  return format_pairing_code(code);
}

std::string labelled_hmac_hex(std::span<const std::uint8_t> key, std::string_view label,
                              std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::vector<std::uint8_t> message(label.begin(), label.end());
  // The zero byte ends the label: label "ab" with part "c" cannot hash like "a" with "bc". Parts
  // are joined without lengths, so their sizes must be fixed by the caller, as with the two keys
  // below.
  message.push_back(0);
  for (auto part : parts) message.insert(message.end(), part.begin(), part.end());
  return identity::encode_identity_hex(crypto::hmac_sha256(key, message));
}

std::string compute_identity_proof(std::string_view token, const identity::NodeKey& presented,
                                   const identity::NodeKey& nonce) {
  const auto* key = reinterpret_cast<const std::uint8_t*>(token.data());
  return labelled_hmac_hex(
      {key, token.size()}, proof_labels::kIdentityProof,
      {std::span<const std::uint8_t>(presented), std::span<const std::uint8_t>(nonce)});
}

Result<identity::NodeKey> random_nonce() {
  identity::NodeKey nonce{};
  if (auto filled = crypto::try_random_bytes(nonce); !filled) return std::move(filled.error());
  return nonce;
}

bool identity_proof_accepted(std::string_view token, const identity::NodeKey& presented,
                             const identity::NodeKey& nonce, std::string_view node_proof,
                             const std::optional<std::string>& cluster_proof) {
  // Both proofs are held against this one value; an absent cluster proof counts as no match.
  const std::string expected = compute_identity_proof(token, presented, nonce);
  return constant_time_text_eq(node_proof, expected) ||
         (cluster_proof && constant_time_text_eq(*cluster_proof, expected));
}

bool constant_time_text_eq(std::string_view received, std::string_view expected) {
  // Without this, two empty texts would leave diff at 0 and be accepted.
  if (expected.empty()) return false;
  // Bits are only ever added to diff. A longer received text is caught here alone, as the loop
  // stops at expected's length; a shorter one has its missing bytes read as 0.
  unsigned diff = received.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char r = i < received.size() ? static_cast<unsigned char>(received[i]) : 0;
    diff |= static_cast<unsigned>(r ^ static_cast<unsigned char>(expected[i])) |
            (i < received.size() ? 0u : 1u);
  }
  return diff == 0;
}

std::string describe(const ClientAuthError& error) {
  struct Visitor {
    std::string operator()(const IdentityMismatch& e) const {
      return fmt::format(
          "node identity changed: expected {}, the node presented {}; the connection was refused "
          "before any credential was sent",
          identity::identity_fingerprint(e.expected), identity::identity_fingerprint(e.presented));
    }
    std::string operator()(const IdentityUnverified&) const {
      return "the node could not prove it holds this token for the identity it presented; the "
             "token was not sent";
    }
    std::string operator()(const PairingServerUnverified&) const {
      return "the node could not prove it knows the pairing secret; its reply was discarded";
    }
  };
  // std::visit needs an overload for every alternative, so a new error kind must be added to both
  // visitors.
  return std::visit(Visitor{}, error);
}

std::string diagnostic_text(const ClientAuthError& error) {
  struct Visitor {
    std::string operator()(const IdentityMismatch& e) const {
      return fmt::format("IdentityMismatch {{ expected: [{}], presented: [{}] }}",
                         fmt::join(e.expected, ", "), fmt::join(e.presented, ", "));
    }
    std::string operator()(const IdentityUnverified&) const { return "IdentityUnverified"; }
    std::string operator()(const PairingServerUnverified&) const {
      return "PairingServerUnverified";
    }
  };
  return std::visit(Visitor{}, error);
}

namespace {

// Must stay the same set as in generate_pairing_code, or fresh codes would be refused.
constexpr std::string_view kCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

}  // namespace

Result<std::string> normalize_pairing_code(std::string_view text) {
  static constexpr std::string_view kBadCharacter =
      "a pairing code uses only 0-9 and A-Z without U";
  std::string code;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_utf8_or_replacement(text, i);
    if (unicode::is_white_space(c) || c == '-') continue;
    // Upper-casing comes before the look-alikes, so 'l' also becomes '1' and 'o' becomes '0'.
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    // The range test precedes the narrowing, which could turn U+0141 into 'A'.
    if (c > 0x7F || kCodeAlphabet.find(static_cast<char>(c)) == std::string_view::npos) {
      return Error{std::string(kBadCharacter)};
    }
    code += static_cast<char>(c);
  }
  if (code.size() != 20) return Error{"a pairing code has 20 characters (XXXXX-XXXXX-XXXXX-XXXXX)"};
  return code;
}

// One pass finds both ends: "  ab cd " gives begin 2, end 7 and length 5, inner space included.
// Text of whitespace alone leaves begin at text.size() and end at 0, hence length 0 and the
// too-short error.
Result<std::string> validate_custom_pairing_password(std::string_view text) {
  // Byte offsets of the trimmed text, and its length in characters.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t characters_before_end = 0;
  std::size_t characters_before_begin = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = next_utf8_or_replacement(text, i);
    ++count;
    if (unicode::is_white_space(c)) continue;
    if (begin == text.size()) {
      begin = at;
      characters_before_begin = count - 1;
    }
    end = i;
    characters_before_end = count;
  }
  // Limits count characters, not bytes: 16 two-byte letters pass.
  const std::size_t length = begin < end ? characters_before_end - characters_before_begin : 0;
  if (length < 16) {
    return Error{fmt::format("a custom pairing password needs at least {} characters", 16)};
  }
  if (length > 256) {
    return Error{fmt::format("a custom pairing password has at most {} characters", 256)};
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace korvel::client_auth
