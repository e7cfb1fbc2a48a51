/*
 * Pairs this client with a node by proving knowledge of a shared secret without sending it. The
 * client sends PairStart with its nonce, the node answers with a PairChallenge, and the secret is
 * derived into a key with the challenge's salt and iteration count. That key makes the PairProof
 * and also checks the proof in the node's PairResult, so each side proves itself to the other. A
 * final AuthResult completes the outcome. The order is fixed: each reply is matched against the
 * one type expected at that point, and the first failure ends the exchange.
 */
#include "node/pairing_exchange.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "core/result/result_try.h"
#include "core/text_trim.h"
#include "identity/client_auth.h"
#include "identity/proof_labels.h"

namespace korvel::node {

namespace asio = boost::asio;

namespace {

// The lambda's return type is spelled out because std::visit needs one type from every
// alternative, and the branches return both literals and formatted strings. The last branch takes
// each kind not named above it, so a newly added kind would be reported as malformed until it gets
// its own branch.
std::string rejection_text(const std::optional<proto::PairFailure>& failure) {
  if (!failure) return "the node refused pairing without a reason";
  return std::visit(
      [](const auto& kind) -> std::string {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, proto::PairFailure::NotEnabled>) {
          return "pairing is not enabled on this node";
        } else if constexpr (std::is_same_v<K, proto::PairFailure::Weak>) {
          return "the node's pairing secret is too weak and must be reset on the node";
        } else if constexpr (std::is_same_v<K, proto::PairFailure::Expired>) {
          return "the pairing code has expired";
        } else if constexpr (std::is_same_v<K, proto::PairFailure::Locked>) {
          return fmt::format(
              "pairing is locked after too many wrong attempts (until unix ms {}); setting a new "
              "pairing code on the node clears the lock",
              kind.until_ms);
        } else if constexpr (std::is_same_v<K, proto::PairFailure::InvalidProof>) {
          return "wrong pairing code or password";
        } else {
          return "the node rejected the pairing request as malformed";
        }
      },
      failure->value);
}

// No deadline is set on the wait here. A closed connection and an unreadable message get their own
// wording; a timeout and a transport failure share the last one, with the link's detail as the
// cause.
asio::awaitable<Result<ServerMessage>> receive(HandshakeLink& link) {
  auto reply = co_await link.receive(Deadline::none());
  if (reply) co_return std::move(*reply);
  switch (reply.error().kind) {
    case ConnectionError::Kind::closed:
      co_return Error{"the node closed the connection during the handshake"};
    case ConnectionError::Kind::invalid_message:
      co_return Error{"invalid server message during the handshake", reply.error().detail};
    case ConnectionError::Kind::timed_out:
    case ConnectionError::Kind::transport:
      break;
  }
  co_return Error{"websocket error during the handshake", reply.error().detail};
}

asio::awaitable<Status<>> send(HandshakeLink& link, const ClientMessage& message) {
  auto sent = co_await link.send(message, Deadline::none());
  if (!sent) co_return Error{"websocket send failed during the handshake", sent.error().detail};
  co_return Unit{};
}

}  // namespace

// The link is held by reference and must outlive the whole exchange, while the other arguments are
// taken by value, so the coroutine owns them across its suspensions.
asio::awaitable<Result<PairingOutcome>> pair_with_node(HandshakeLink& link, std::string secret,
                                                       identity::NodeKey server_identity,
                                                       std::optional<std::string> client_name,
                                                       proto::ClientKind client_kind,
                                                       DerivePairingKey derive) {
  // The trimmed text is only tested. The secret keeps its spaces until the challenge tells which
  // kind is expected, as each kind has its own function to judge it.
  if (trim_white_space(secret).empty())
    co_return Error{"enter the node's pairing code or password"};
  auto nonce = client_auth::random_nonce();
  if (!nonce) co_return Error{"system random number generator failed"};
  ClientMessage::PairStart start;
  // The node gets the nonce as hex, while both proofs below are computed from the raw value, so
  // `nonce` must stay unchanged to the end.
  start.client_nonce = identity::encode_identity_hex(*nonce);
  start.client_name = client_name;
  start.client_kind = std::move(client_kind);
  // Requests are named: GCC 12 destroys a temporary with a destructor made inside a co_await
  // twice.
  const ClientMessage start_request{std::move(start)};
  KORVEL_CO_TRY(co_await send(link, start_request));
  KORVEL_CO_ASSIGN_OR_RETURN(auto first, co_await receive(link));
  // A node may refuse before any challenge. A PairResult that claims success at this point is not
  // accepted: it falls through and is reported as an unexpected reply.
  if (auto* result = first.get_if<ServerMessage::PairResult>(); result && !result->success) {
    co_return Error{rejection_text(result->failure)};
  }
  // This points into `first`, which therefore has to stay alive until the salt, nonce, iteration
  // count and kind have been used.
  auto* challenge = first.get_if<ServerMessage::PairChallenge>();
  if (challenge == nullptr) {
    co_return Error{
        fmt::format("unexpected '{}' reply to a pairing request", server_message_tag_name(first))};
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto salt, pairing::parse_pairing_salt(challenge->salt));
  KORVEL_CO_ASSIGN_OR_RETURN(auto server_nonce,
                             pairing::parse_pairing_nonce(challenge->server_nonce));
  // The node chooses the iteration count, so it is checked before the derivation is started with
  // it.
  KORVEL_CO_TRY(pairing::check_pairing_iterations(challenge->iterations));
  // Any kind other than Generated is handled as a custom password, and the choice also decides
  // which error text the user sees.
  const bool generated = challenge->kind == proto::PairingKind::Generated;
  auto canonical = generated ? client_auth::normalize_pairing_code(secret)
                             : client_auth::validate_custom_pairing_password(secret);
  if (!canonical) {
    co_return Error{generated ? "the node expects a generated pairing code"
                              : "the node expects its custom pairing password",
                    canonical.error().message};
  }
  // Named: GCC 12 destroys a temporary with a destructor made inside a co_await twice.
  auto derivation = derive(std::move(*canonical), salt, challenge->iterations);
  // The key is kept rather than used once: the client's proof and the expected server proof both
  // come from it.
  const pairing::PairingKey key = co_await std::move(derivation);
  ClientMessage::PairProof proof;
  proof.client_proof = pairing::pairing_proof(key, proof_labels::kPairingClientProof,
                                              server_identity, *nonce, server_nonce);
  const ClientMessage proof_request{std::move(proof)};
  KORVEL_CO_TRY(co_await send(link, proof_request));
  KORVEL_CO_ASSIGN_OR_RETURN(auto second, co_await receive(link));
  auto* result = second.get_if<ServerMessage::PairResult>();
  if (result == nullptr) {
    co_return Error{
        fmt::format("unexpected '{}' reply to a pairing proof", server_message_tag_name(second))};
  }
  // A wrong code or password normally shows up here, as the node can judge it only once it has the
  // proof.
  if (!result->success) co_return Error{rejection_text(result->failure)};
  // Same key, identity and nonces as the client's proof, but under the server's label. Fresh
  // nonces tie the answer to this exchange.
  const std::string expected = pairing::pairing_proof(key, proof_labels::kPairingServerProof,
                                                      server_identity, *nonce, server_nonce);
  // A missing proof counts as a wrong one. This has to come before the node id and token are read,
  // so that nothing is taken from a node that has not shown it knows the secret.
  if (!result->server_proof ||
      !client_auth::constant_time_text_eq(*result->server_proof, expected)) {
    co_return Error{client_auth::describe(
        client_auth::ClientAuthError{client_auth::PairingServerUnverified{}})};
  }
  // The id and token are required and the token must not be empty; the cluster token is optional
  // and is passed on as it came.
  if (!result->node_id || !result->token || result->token->empty()) {
    co_return Error{"the node paired but returned no node id or token"};
  }
  // The three empty fields are filled from the AuthResult. Until that arrives and reports success
  // the outcome stays local, and an error returns none of it.
  PairingOutcome outcome{*result->node_id, *result->token, result->cluster_token, {}, {}, {}};
  // Nothing is sent before this wait: the node is expected to follow its PairResult with an
  // AuthResult unasked.
  KORVEL_CO_ASSIGN_OR_RETURN(auto third, co_await receive(link));
  auto* auth = third.get_if<ServerMessage::AuthResult>();
  if (auth == nullptr) {
    co_return Error{
        fmt::format("unexpected '{}' reply after pairing", server_message_tag_name(third))};
  }
  if (!auth->success) {
    co_return Error{fmt::format("the node refused authentication after pairing: {}",
                                auth->message.value_or("no reason given"))};
  }
  outcome.daemon_version = auth->daemon_version;
  outcome.platform = auth->platform;
  outcome.connection_id = auth->connection_id;
  co_return outcome;
}

}  // namespace korvel::node
