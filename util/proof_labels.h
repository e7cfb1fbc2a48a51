#pragma once

// Domain-separation labels of the proofs that clients and nodes exchange. Both sides (the client
// programs and the stand-in node) take them from here, so they can never drift apart.

#include <string_view>

namespace korvel::proof_labels {

// 24 bytes: names the identity proof and its version.
inline constexpr std::string_view kIdentityProof = "korvel-identity-proof-v1";
static_assert(kIdentityProof.size() == 24);

}  // namespace korvel::proof_labels
