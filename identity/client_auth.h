#pragma once

// The client's side of the proofs exchanged with a node: the identity proof that a node gives
// for the token the client holds, the texts of the handshake failures, and the canonical forms
// of pairing secrets.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/result/result.h"
#include "identity/identity.h"

namespace korvel::client_auth {

// HMAC-SHA256 keyed with `key` over `label`, one 0x00 byte, then each part in order; lowercase
// hex. The label keeps proofs of different purposes from ever matching each other.
std::string labelled_hmac_hex(std::span<const std::uint8_t> key, std::string_view label,
                              std::initializer_list<std::span<const std::uint8_t>> parts);

// The proof a node gives that it holds `token`, for the key it presented and the client's nonce.
std::string compute_identity_proof(std::string_view token, const identity::NodeKey& presented,
                                   const identity::NodeKey& nonce);

// Whether a node's identity proof answers the nonce for `token` and the key it presented: its
// node proof, or its cluster proof when it has one (compared in constant time).
bool identity_proof_accepted(std::string_view token, const identity::NodeKey& presented,
                             const identity::NodeKey& nonce, std::string_view node_proof,
                             const std::optional<std::string>& cluster_proof);

// 32 bytes from the system's random source.
Result<identity::NodeKey> random_nonce();

// Equal only when `expected` is not empty and the two match byte for byte; the time taken does
// not depend on where they first differ.
bool constant_time_text_eq(std::string_view received, std::string_view expected);

// The handshake failures that callers recognise by kind and may word in their own way.
struct IdentityMismatch {
  identity::NodeKey expected;
  identity::NodeKey presented;
};
struct IdentityUnverified {};
struct PairingServerUnverified {};
using ClientAuthError = std::variant<IdentityMismatch, IdentityUnverified, PairingServerUnverified>;

std::string describe(const ClientAuthError& error);
// The form shown when an error chain is dumped for diagnosis: the variant's name and fields, a
// key as the list of its byte values ("IdentityMismatch { expected: [0, 0, ...], ... }").
std::string diagnostic_text(const ClientAuthError& error);

// "ABCDEFGHJKMNPQRSTVWX" from "abcde-fghjk-mnpqr-stvwx": separators and whitespace dropped,
// letters upper-cased, I/L read as 1 and O as 0.
Result<std::string> normalize_pairing_code(std::string_view text);

// A fresh pairing code: 20 characters of Crockford's base32 alphabet from the kernel's random
// source, in four groups of five joined by "-".
Result<std::string> generate_pairing_code();
// Normalised characters in groups of five joined by "-".
std::string format_pairing_code(std::string_view normalized);

// The password trimmed of surrounding whitespace, 16 to 256 characters.
Result<std::string> validate_custom_pairing_password(std::string_view text);

}  // namespace korvel::client_auth
