#include "testnode/pairing.h"

#include <algorithm>

#include "core/result/result_try.h"
#include "identity/client_auth.h"
#include "identity/proof_labels.h"

namespace korvel::testnode {

using proto::ServerMessage;

namespace {

Result<pairing::Salt> random_salt() {
  KORVEL_ASSIGN_OR_RETURN(auto bytes, client_auth::random_nonce());
  pairing::Salt salt{};
  std::copy_n(bytes.begin(), salt.size(), salt.begin());
  return salt;
}

Result<PairingSecret> secret_of(proto::PairingKind kind, std::string_view canonical,
                                std::uint32_t iterations) {
  KORVEL_ASSIGN_OR_RETURN(auto salt, random_salt());
  return PairingSecret{kind, salt, iterations,
                       pairing::derive_pairing_key(canonical, salt, iterations)};
}

PairingStep refusal(proto::PairFailure failure) {
  ServerMessage::PairResult result{};
  result.success = false;
  result.failure = std::move(failure);
  PairingStep step;
  step.replies.push_back(ServerMessage{std::move(result)});
  return step;
}

}  // namespace

Result<PairingSecret> pairing_secret_from_code(std::string_view code, std::uint32_t iterations) {
  auto canonical = client_auth::normalize_pairing_code(code);
  if (!canonical) return with_context("--pairing-code", canonical.error());
  return secret_of(proto::PairingKind::Generated, *canonical, iterations);
}

Result<PairingSecret> pairing_secret_from_password(std::string_view password,
                                                   std::uint32_t iterations) {
  auto canonical = client_auth::validate_custom_pairing_password(password);
  if (!canonical) return with_context("--pairing-password", canonical.error());
  return secret_of(proto::PairingKind::Custom, *canonical, iterations);
}

PairingStep answer_pair_start(const std::optional<PairingSecret>& secret, PairingState& state,
                              const proto::ClientMessage::PairStart& start) {
  state.pending.reset();
  if (!secret) return refusal({proto::PairFailure::NotEnabled{}});
  auto client_nonce = pairing::parse_pairing_nonce(start.client_nonce);
  auto server_nonce = client_auth::random_nonce();
  if (!client_nonce || !server_nonce) return refusal({proto::PairFailure::Malformed{}});
  state.pending = PairingState::Pending{*client_nonce, *server_nonce};

  ServerMessage::PairChallenge challenge{};
  challenge.kind = secret->kind;
  challenge.salt = pairing::encode_salt_hex(secret->salt);
  challenge.iterations = secret->iterations;
  challenge.server_nonce = identity::encode_identity_hex(*server_nonce);
  PairingStep step;
  step.replies.push_back(ServerMessage{std::move(challenge)});
  return step;
}

PairingStep answer_pair_proof(const std::optional<PairingSecret>& secret, PairingState& state,
                              const proto::ClientMessage::PairProof& proof,
                              const identity::NodeKey& presented,
                              const PairingCredentials& credentials,
                              proto::ServerMessage::AuthResult auth, PairingFault fault) {
  // One proof per challenge: a wrong guess costs the client a new start.
  const std::optional<PairingState::Pending> pending = std::exchange(state.pending, std::nullopt);
  if (!secret) return refusal({proto::PairFailure::NotEnabled{}});
  if (!pending) return refusal({proto::PairFailure::Malformed{}});
  const std::string expected =
      pairing::pairing_proof(secret->key, proof_labels::kPairingClientProof, presented,
                             pending->client_nonce, pending->server_nonce);
  if (!client_auth::constant_time_text_eq(proof.client_proof, expected)) {
    return refusal({proto::PairFailure::InvalidProof{}});
  }
  ServerMessage::PairResult result{};
  result.success = true;
  result.server_proof =
      pairing::pairing_proof(secret->key, proof_labels::kPairingServerProof, presented,
                             pending->client_nonce, pending->server_nonce);
  result.node_id = credentials.node_id;
  result.token = credentials.token;
  if (fault == PairingFault::wrong_server_proof) {
    result.server_proof->back() = result.server_proof->back() == '0' ? '1' : '0';
  }
  if (fault == PairingFault::empty_token) result.token = "";
  result.cluster_token = credentials.cluster_token;
  PairingStep step;
  step.paired = true;
  step.replies.push_back(ServerMessage{std::move(result)});
  step.replies.push_back(ServerMessage{std::move(auth)});
  return step;
}

}  // namespace korvel::testnode
