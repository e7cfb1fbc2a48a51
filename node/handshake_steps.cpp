/*
 * Carries out the two exchanges of a handshake, each one send and one receive over the caller's
 * link. The proof sends a random nonce and checks the answer against the token and the presented
 * key, without sending the token; authentication then sends the token and expects an auth_result.
 * run_handshake keeps that order. Errors of the link are turned into the failure kinds of the
 * exchange they stopped.
 */
#include "node/handshake_steps.h"

#include "identity/client_auth.h"
#include "node/reply_wait.h"

namespace korvel::node {

namespace asio = boost::asio;

asio::awaitable<Result<std::string, ProofFailure>> prove_node_identity(
    HandshakeLink& link, std::string_view token, const identity::NodeKey& presented,
    const Deadline& deadline) {
  if (token.empty()) {
    co_return ProofFailure{Error{"cannot verify a node identity with an empty token"}};
  }
  auto nonce = client_auth::random_nonce();
  if (!nonce) co_return ProofFailure{nonce.error()};
  ClientMessage::ProveIdentity prove;
  // The node gets the nonce as hex, while the raw bytes are kept for checking its answer below.
  prove.nonce = identity::encode_identity_hex(*nonce);
  // Named: GCC 12 destroys a temporary with a destructor made inside a co_await twice.
  const ClientMessage request{std::move(prove)};
  if (auto sent = co_await link.send(request, deadline); !sent) {
    if (sent.error().kind == ConnectionError::Kind::timed_out) {
      co_return ProofFailure{Error{"the identity check timed out"}, ProofFailure::Kind::timed_out};
    }
    co_return ProofFailure{
        Error{"websocket send failed during the handshake", sent.error().detail}};
  }
  // Reads under the deadline the send already used, so a send that takes 4 of 15 seconds leaves 11
  // for the answer.
  auto reply = co_await link.receive(deadline);
  if (!reply) {
    const ConnectionError& failure = reply.error();
    switch (failure.kind) {
      case ConnectionError::Kind::closed:
        co_return ProofFailure{Error{"the node closed the connection during the handshake"}};
      case ConnectionError::Kind::timed_out:
        co_return ProofFailure{Error{"the identity check timed out"},
                               ProofFailure::Kind::timed_out};
      case ConnectionError::Kind::invalid_message:
        co_return ProofFailure{
            Error{"invalid server message during the handshake", failure.detail}};
      case ConnectionError::Kind::transport:
        break;
    }
    co_return ProofFailure{Error{"websocket error during the handshake", failure.detail}};
  }
  auto* proof = reply->get_if<ServerMessage::IdentityProof>();
  const client_auth::IdentityUnverified unverified;
  const ProofFailure refused{Error{client_auth::describe(unverified)},
                             ProofFailure::Kind::unverified};
  // A reply of another type counts as unverified, the same as a wrong proof: the node answered but
  // did not show that it knows the token.
  if (!proof) co_return refused;
  if (!client_auth::identity_proof_accepted(token, presented, *nonce, proof->node_proof,
                                            proof->cluster_proof)) {
    co_return refused;
  }
  co_return proof->node_id;
}

asio::awaitable<Result<ServerMessage::AuthResult, AuthFailure>> authenticate_node(
    HandshakeLink& link, ClientMessage::Auth auth, AuthLimits limits) {
  // Named: GCC 12 destroys a temporary with a destructor made inside a co_await twice.
  const ClientMessage request{std::move(auth)};
  // The request's send counts against the wait: a node that stops reading is as silent as one
  // that never answers.
  const Deadline send_deadline = Deadline::after(limits.send);
  auto sent = co_await link.send(request, send_deadline);
  if (!sent) {
    AuthFailure failure;
    failure.kind = AuthFailure::Kind::not_sent;
    failure.connection = std::move(sent).error();
    co_return failure;
  }
  // With send at 10 seconds and no reply limit, a request that takes 4 leaves 6 for the answer.
  // With a reply limit of 30, the answer gets a full 30 from here.
  const Deadline reply_deadline = limits.reply ? Deadline::after(*limits.reply) : send_deadline;
  auto reply = co_await link.receive(reply_deadline);
  if (!reply) {
    AuthFailure failure;
    failure.kind = AuthFailure::Kind::no_reply;
    failure.connection = std::move(reply).error();
    co_return failure;
  }
  auto* result = reply->get_if<ServerMessage::AuthResult>();
  if (result == nullptr) {
    AuthFailure failure;
    failure.kind = AuthFailure::Kind::unexpected;
    failure.reply_type = server_message_type_name(*reply);
    co_return failure;
  }
  if (!result->success) {
    AuthFailure failure;
    failure.kind = AuthFailure::Kind::refused;
    failure.message = result->message;
    co_return failure;
  }
  // result points into reply, which is still alive here, so its content can be moved out instead
  // of copied.
  co_return std::move(*result);
}

}  // namespace korvel::node
