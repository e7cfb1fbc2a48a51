/*
 * Drives a handshake through the party in a fixed order: open the route, compare its key with the
 * pin, have the node prove itself if the key is not the pinned one, and authenticate last. The
 * token goes out only in that last request, after the earlier checks have passed. The first step
 * that fails ends the run with a HandshakeFailure in which just the fields of that step are
 * filled.
 */
#include "node/handshake_flow.h"

namespace korvel::node {

namespace asio = boost::asio;

namespace {

HandshakeFailure failed_at(HandshakeFailure::Step step) {
  HandshakeFailure failure;
  failure.step = step;
  return failure;
}

HandshakeFailure dial_failure(HandshakeFailure::Step step, net::DialError error) {
  HandshakeFailure failure = failed_at(step);
  failure.dial = std::move(error);
  return failure;
}

}  // namespace

asio::awaitable<Result<Handshaken, HandshakeFailure>> run_handshake(HandshakeParty& party,
                                                                    HandshakeSettings settings) {
  const std::optional<identity::NodeKey> expected = settings.pin;
  auto opened = co_await party.open(settings.pin);
  if (!opened) {
    net::DialError& first = opened.error();
    // Only a mismatch with a given pin can lead to a second dial; any other dial error ends the
    // handshake here.
    if (first.kind != net::DialError::Kind::identity_mismatch || !expected) {
      co_return dial_failure(HandshakeFailure::Step::dial, std::move(first));
    }
    const identity::NodeKey presented = first.presented;
    const auto again = party.second_dial_pin(presented);
    if (!again) {
      HandshakeFailure refused = failed_at(HandshakeFailure::Step::identity_refused);
      refused.presented = presented;
      refused.expected = *expected;
      co_return refused;
    }
    // A pinned node that shows a new key may have been reinstalled: it is accepted only when it
    // proves it knows the token.
    opened = co_await party.open(*again);
    if (!opened) {
      co_return dial_failure(HandshakeFailure::Step::second_dial, std::move(opened).error());
    }
  }
  const OpenedRoute route = *opened;
  if (route.tls && !route.presented) co_return failed_at(HandshakeFailure::Step::no_key);
  // A pin says that only the node holding its key gets the token: a route that presents no key
  // cannot show that, whoever answers on it.
  if (expected && !route.presented) {
    HandshakeFailure refused = failed_at(HandshakeFailure::Step::unchecked_pin);
    refused.expected = *expected;
    co_return refused;
  }

  // Pinned A and presented A needs no proof; pinned A and presented B does, and so does a
  // presented key with no pin. A plain route without a pin has no key to prove and goes straight
  // to authentication.
  const bool proof_needed = route.presented && !(expected && *expected == *route.presented);
  const bool changed = proof_needed && expected.has_value();
  if (proof_needed) {
    auto proof = co_await prove_node_identity(party.link(), settings.token, *route.presented,
                                              Deadline::after(settings.proof_limit));
    if (!proof) {
      // Only a node that answered without a valid proof counts as a changed identity; a timeout or
      // a broken connection stays a proof failure, even when another key was pinned.
      if (changed && proof.error().kind == ProofFailure::Kind::unverified) {
        HandshakeFailure refused = failed_at(HandshakeFailure::Step::identity_changed);
        refused.presented = *route.presented;
        refused.expected = *expected;
        co_return refused;
      }
      HandshakeFailure failure = failed_at(HandshakeFailure::Step::proof);
      failure.proof = std::move(proof).error();
      failure.presented = *route.presented;
      co_return failure;
    }
    party.proved(*route.presented, *proof, changed);
  }

  ClientMessage::Auth auth = std::move(settings.auth);
  auth.token = settings.token;
  auto result = co_await authenticate_node(party.link(), std::move(auth), settings.auth_limits);
  if (!result) {
    HandshakeFailure failure = failed_at(HandshakeFailure::Step::auth);
    failure.auth = std::move(result).error();
    co_return failure;
  }
  co_return Handshaken{route, std::move(*result), changed};
}

}  // namespace korvel::node
