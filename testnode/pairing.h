#pragma once

// The node side of the pairing handshake. A client without the token sends "pair_start"; the
// node answers "pair_challenge" (the secret's kind, its salt and iteration count, a fresh
// nonce); the client sends "pair_proof", which the node checks against the key it derived from
// its secret. A right proof gets "pair_result" with the node's own proof and its credentials,
// then "auth_result" (the connection is then authenticated); a wrong one gets the refusal
// "invalid_proof", and the client may start again. Without a secret every start is refused with
// "not_enabled"; a proof without a challenge before it is "malformed".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"
#include "identity/identity.h"
#include "identity/pairing.h"
#include "protocol/connection.h"
#include "protocol/messages.h"

namespace korvel::testnode {

// A node that pairs a client and then answers wrongly, for the client's checks of that answer.
enum class PairingFault {
  none,
  wrong_server_proof,  // the node's proof in "pair_result" is not the right one
  empty_token,         // "pair_result" carries an empty token
};

struct PairingSecret {
  proto::PairingKind kind = proto::PairingKind::Generated;
  pairing::Salt salt{};
  std::uint32_t iterations = pairing::kMinIterations;
  pairing::PairingKey key{};
};

// The secret of --pairing-code or --pairing-password, in the canonical form a client gives it,
// under a fresh salt.
Result<PairingSecret> pairing_secret_from_code(std::string_view code, std::uint32_t iterations);
Result<PairingSecret> pairing_secret_from_password(std::string_view password,
                                                   std::uint32_t iterations);

// What a paired client receives.
struct PairingCredentials {
  std::string node_id;
  std::string token;
  std::optional<std::string> cluster_token;
};

// One connection's handshake: the challenge it is waiting to see proven.
struct PairingState {
  struct Pending {
    identity::NodeKey client_nonce{};
    identity::NodeKey server_nonce{};
  };
  std::optional<Pending> pending;
};

struct PairingStep {
  std::vector<proto::ServerMessage> replies;
  bool paired = false;
};

PairingStep answer_pair_start(const std::optional<PairingSecret>& secret, PairingState& state,
                              const proto::ClientMessage::PairStart& start);

// `auth` is the "auth_result" a paired client gets after the credentials.
PairingStep answer_pair_proof(const std::optional<PairingSecret>& secret, PairingState& state,
                              const proto::ClientMessage::PairProof& proof,
                              const identity::NodeKey& presented,
                              const PairingCredentials& credentials,
                              proto::ServerMessage::AuthResult auth,
                              PairingFault fault = PairingFault::none);

}  // namespace korvel::testnode
