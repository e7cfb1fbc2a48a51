#pragma once

// Domain-separation labels of the proofs that clients and nodes exchange. Both sides (the client
// programs and the stand-in node) take them from here, so they can never drift apart.

#include <string_view>

namespace korvel::proof_labels {

// 24 bytes: names the identity proof and its version.
inline constexpr std::string_view kIdentityProof = "korvel-identity-proof-v1";
static_assert(kIdentityProof.size() == 24);

// 21 bytes each: the pairing proofs, one per direction, so that a node can never pass the
// client's proof back as its own.
inline constexpr std::string_view kPairingClientProof = "korvel-pair-client-v1";
inline constexpr std::string_view kPairingServerProof = "korvel-pair-server-v1";
static_assert(kPairingClientProof.size() == 21 && kPairingServerProof.size() == 21);

// The first characters of every session credential a node issues to the sessions it starts: a
// four-character format tag and a dot. Such a token proves nothing about a node's identity.
inline constexpr std::string_view kSessionCredentialPrefix = "ksc1.";
static_assert(kSessionCredentialPrefix.size() == 5);

}  // namespace korvel::proof_labels
