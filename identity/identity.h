#pragma once

// A node's identity is its 32-byte Ed25519 public key. This header holds its text forms and the
// checks a TLS client makes on the key a node presents in place of a certificate. Nothing here
// touches the TLS library, so every rule can be exercised without a handshake.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/result/result.h"

namespace korvel::identity {

inline constexpr std::size_t kKeySize = 32;

// An Ed25519 public key: a node's identity.
using NodeKey = std::array<std::uint8_t, kKeySize>;

// The strict decoder of the 64-character lowercase hex form; no trimming.
Result<NodeKey> decode_identity_hex(std::string_view text);

// The decoder for identities that come from outside the program (options, environment, files).
Result<NodeKey> parse_node_identity_hex(std::string_view text);

// 64 lowercase hex characters; also used for 32-byte nonces.
std::string encode_identity_hex(std::span<const std::uint8_t, kKeySize> key);

// "0001-0203-0405-0607": the first 16 hex characters in four groups. For display only.
std::string identity_fingerprint(std::span<const std::uint8_t, kKeySize> key);

// The fingerprint when the text is an identity, else the text unchanged.
std::string identity_fingerprint_or_raw(std::string_view text);

// --- Ed25519 SubjectPublicKeyInfo -------------------------------------------------------------

// SEQUENCE { SEQUENCE { OID 1.3.101.112 } BIT STRING (33 bytes, 0 unused bits) } before the key.
inline constexpr std::array<std::uint8_t, 12> kEd25519SpkiPrefix = {
    0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
inline constexpr std::size_t kEd25519SpkiSize = kEd25519SpkiPrefix.size() + kKeySize;

// The key of the one accepted encoding (exactly 44 bytes with the fixed prefix), else none. Other
// valid DER layouts of the same key are refused on purpose: one form, one comparison.
std::optional<NodeKey> ed25519_key_from_spki(std::span<const std::uint8_t> spki);

// The 44-byte encoding of a key.
std::array<std::uint8_t, kEd25519SpkiSize> ed25519_spki_of(const NodeKey& key);

// --- What the verifier demands and what it saw -------------------------------------------------

// Either the one key the node must present (Expect) or any Ed25519 key (AnyEd25519).
class ServerKeyPin {
 public:
  struct Expect {
    NodeKey key;
  };
  struct AnyEd25519 {};

  static ServerKeyPin expect(const NodeKey& key) { return ServerKeyPin(Expect{key}); }
  static ServerKeyPin any_ed25519() { return ServerKeyPin(AnyEd25519{}); }
  // Expect with the key, AnyEd25519 without one.
  static ServerKeyPin from_optional(const std::optional<NodeKey>& key) {
    return key ? expect(*key) : any_ed25519();
  }

  // The expected key, or null for AnyEd25519.
  const NodeKey* expected() const {
    return std::get_if<Expect>(&pin_) ? &std::get<Expect>(pin_).key : nullptr;
  }
  std::string debug_text() const;

 private:
  explicit ServerKeyPin(std::variant<Expect, AnyEd25519> pin) : pin_(pin) {}
  std::variant<Expect, AnyEd25519> pin_;
};

// The key a node presented during one dial: set once from inside the handshake (any thread), read
// by the dialling task afterwards. Shared by reference count so either side may go first.
class PresentedKeyCell {
 public:
  enum class Offer {
    stored,     // the cell was empty and now holds the key
    same,       // the cell already held this key
    different,  // the cell already held another key, which it keeps
  };

  Offer offer(const NodeKey& key);
  std::optional<NodeKey> get() const;
  std::string debug_text() const;

 private:
  mutable std::mutex mutex_;
  std::optional<NodeKey> key_;
};

// How the server's credentials were refused. The TLS glue turns the kind into its own alert.
enum class ChainFailure {
  unknown_issuer,            // intermediates were sent; a raw key stands alone
  bad_encoding,              // not the exact 44-byte Ed25519 key information
  two_identities,            // the dial already saw a different key
  application_verification,  // a pinned key was expected and another arrived
};

struct ChainError {
  ChainFailure kind;
  std::string text;
};

// The node-key verifier: its pin and the dial's cell.
class RpkServerVerifier {
 public:
  RpkServerVerifier(ServerKeyPin pin, std::shared_ptr<PresentedKeyCell> presented)
      : pin_(pin), presented_(std::move(presented)) {}

  // Checks the end-entity entry and the number of intermediates the server sent. On a pin
  // mismatch the presented key has still been recorded, so the caller can say which key it was.
  Status<ChainError> check_server_chain(std::span<const std::uint8_t> end_entity,
                                        std::size_t intermediate_count) const;

  const ServerKeyPin& pin() const { return pin_; }
  const std::shared_ptr<PresentedKeyCell>& presented() const { return presented_; }
  std::string debug_text() const;

 private:
  ServerKeyPin pin_;
  std::shared_ptr<PresentedKeyCell> presented_;
};

}  // namespace korvel::identity
