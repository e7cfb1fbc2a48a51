// The handshake flow with a party of the test's own: each open returns what the case scripts,
// and the node's answers come from a list. Whatever the flow sends is kept, so that each case
// shows when the token goes out and which key each dial is held to.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <string>
#include <vector>

#include "identity/client_auth.h"
#include "node/handshake_flow.h"

namespace korvel::node {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Step = HandshakeFailure::Step;

// One byte repeated makes a whole key, so key(1) and key(2) never compare equal and a failed
// comparison shows at once which of them turned up.
identity::NodeKey key(std::uint8_t fill) {
  identity::NodeKey k{};
  k.fill(fill);
  return k;
}

// The version is fixed because the connected cases look for "7.1.0" in the flow's result, which
// shows that the node's answer was carried through.
ServerMessage auth_result(bool success, std::optional<std::string> message = {}) {
  ServerMessage::AuthResult result;
  result.success = success;
  result.message = std::move(message);
  result.daemon_version = "7.1.0";
  return ServerMessage{std::move(result)};
}

// A well-formed message that is neither an identity proof nor an auth result, for the cases where
// the node answers with the wrong thing.
ServerMessage keepalive_ack() {
  return ServerMessage{ServerMessage::KeepaliveAck{}};
}

net::DialError dial_error(net::DialError::Kind kind, std::string message = "dial failed") {
  net::DialError error;
  error.kind = kind;
  error.message = std::move(message);
  return error;
}

// Scripts a dial held to one key at which the node showed another: mismatch(key(2)) under the pin
// key(1) is a changed key.
net::DialError mismatch(const identity::NodeKey& presented) {
  net::DialError error = dial_error(net::DialError::Kind::identity_mismatch, "mismatch");
  error.presented = presented;
  return error;
}

// What each open returns, the node's answers in order (silence after them), whether sends fail,
// and the pin of a second dial (none: a changed key is refused).
using SecondPin = std::optional<std::optional<identity::NodeKey>>;
struct Script {
  // The default second pin is an engaged outer optional around an empty inner one: dial again,
  // held to no key. A bare std::nullopt empties the outer one, which refuses the changed key, and
  // a key fills both, which holds the second dial to that key.
  explicit Script(std::vector<Result<OpenedRoute, net::DialError>> opens_,
                  std::deque<Result<ServerMessage, ConnectionError>> replies_ = {},
                  SecondPin second_pin_ = std::optional<identity::NodeKey>{})
      : opens(std::move(opens_)), replies(std::move(replies_)), second_pin(second_pin_) {}
  // Once set, the error is the outcome of each send, not just the next. The rvalue qualifier lets
  // these setters be chained on a temporary Script.
  Script failing_sends(ConnectionError error) && {
    send_failure = std::move(error);
    return std::move(*this);
  }
  // The node answers `prove_identity` with a true proof of `token` for `presented`.
  Script proving(std::string token, const identity::NodeKey& presented) && {
    proof = std::pair{std::move(token), presented};
    return std::move(*this);
  }
  // ... and a cluster's proof too, made with `token`.
  Script proving_for_cluster(std::string token) && {
    // Takes effect only together with `proving`, since the cluster's proof is added to the answer
    // that `proof` brings about.
    cluster_token = std::move(token);
    return std::move(*this);
  }

  std::vector<Result<OpenedRoute, net::DialError>> opens;
  std::deque<Result<ServerMessage, ConnectionError>> replies;
  SecondPin second_pin;
  std::optional<ConnectionError> send_failure;
  std::optional<std::pair<std::string, identity::NodeKey>> proof;
  std::optional<std::string> cluster_token;
};

// What the flow did: the messages it sent (their tags), the pins it dialed with, the `auth`
// request, and the identities it reported proved.
struct Trace {
  std::vector<std::string> sent;
  std::vector<std::optional<identity::NodeKey>> pins;
  std::optional<ClientMessage::Auth> auth;
  int proved = 0;
};

// One object is both the party and its link, so dials and messages draw on the same script and
// write to the same trace. The trace is held by reference and must outlive the party.
class ScriptedParty final : public HandshakeParty, public HandshakeLink {
 public:
  ScriptedParty(Script script, Trace& trace) : script_(std::move(script)), trace_(trace) {}

  asio::awaitable<Result<OpenedRoute, net::DialError>> open(
      std::optional<identity::NodeKey> pin) override {
    trace_.pins.push_back(pin);
    // The pin is recorded first, so the first dial sees size 1 and takes opens[0]. A dial beyond
    // the script gets a failed dial instead of reading past the end, and its pin still shows in
    // the trace.
    const std::size_t n = trace_.pins.size() - 1;
    if (n >= script_.opens.size()) co_return dial_error(net::DialError::Kind::failed, "no more");
    co_return script_.opens[n];
  }
  HandshakeLink& link() override { return *this; }
  std::optional<std::optional<identity::NodeKey>> second_dial_pin(
      const identity::NodeKey&) override {
    return script_.second_pin;
  }
  void proved(const identity::NodeKey&, const std::string&, bool) override { ++trace_.proved; }

  asio::awaitable<Status<ConnectionError>> send(const ClientMessage& message,
                                                const Deadline&) override {
    // Recorded before the scripted failure is returned, so `sent` lists what the flow tried to
    // send, even when the send fails.
    trace_.sent.emplace_back(client_message_tag_name(message));
    if (const auto* auth = message.get_if<ClientMessage::Auth>()) trace_.auth = *auth;
    const auto* prove = message.get_if<ClientMessage::ProveIdentity>();
    if (prove && script_.proof) {
      auto nonce = identity::decode_identity_hex(prove->nonce);
      if (!nonce) ADD_FAILURE() << "nonce not hex: " << prove->nonce;
      ServerMessage::IdentityProof answer;
      answer.node_id = "node-1";
      // The proof covers the nonce the flow has just sent, so it cannot be written into the script
      // beforehand and is computed here.
      answer.node_proof = client_auth::compute_identity_proof(
          script_.proof->first, script_.proof->second, nonce ? *nonce : identity::NodeKey{});
      if (script_.cluster_token) {
        answer.cluster_proof = client_auth::compute_identity_proof(
            *script_.cluster_token, script_.proof->second, nonce ? *nonce : identity::NodeKey{});
      }
      // Put in front so that it is the next message received: with auth_result already queued, the
      // list becomes the proof, then auth_result, which is left to answer `auth`.
      script_.replies.emplace_front(ServerMessage{std::move(answer)});
    }
    if (script_.send_failure) co_return *script_.send_failure;
    co_return Unit{};
  }
  asio::awaitable<Result<ServerMessage, ConnectionError>> receive(const Deadline&) override {
    // Silence is told as a timeout at once. The 1s is only the limit the error reports; nothing
    // here waits for it.
    if (script_.replies.empty()) {
      co_return ConnectionError{ConnectionError::Kind::timed_out, {}, 1s};
    }
    auto reply = std::move(script_.replies.front());
    script_.replies.pop_front();
    co_return reply;
  }

 private:
  Script script_;
  Trace& trace_;
};

// Plays one handshake to its end on an io_context of its own. The script is taken by value, so the
// const rows of a case table can be passed in and stay unchanged.
Result<Handshaken, HandshakeFailure> run(Script script, Trace& trace,
                                         std::optional<identity::NodeKey> pin,
                                         std::string token = "the-token") {
  asio::io_context io;
  ScriptedParty party(std::move(script), trace);
  HandshakeSettings settings;
  settings.token = std::move(token);
  settings.pin = pin;
  settings.proof_limit = 1s;
  settings.auth_limits = AuthLimits{1s, 1s};
  settings.auth.client_name = "desk";
  std::optional<Result<Handshaken, HandshakeFailure>> done;
  // The closure needs a name: the coroutine reaches its captures through the lambda object, so a
  // temporary one would be gone before io.run() resumes the flow.
  auto flow = [&]() -> asio::awaitable<void> {
    done.emplace(co_await run_handshake(party, std::move(settings)));
  };
  asio::co_spawn(io, flow(), asio::detached);
  // Returns once no work is left, and only then is `done` read.
  io.run();
  return std::move(*done);
}

const OpenedRoute kPlain{false, std::nullopt};
OpenedRoute tls_with(const identity::NodeKey& presented) {
  return OpenedRoute{true, presented};
}

// Each row compares the whole list of sent tags, so a token sent too early fails the row as an
// extra "auth". None of these scripts holds a true proof: rows connect by a plain route or by the
// pinned key.
TEST(HandshakeFlow, TheTokenGoesOutOnlyToAKeyThatIsPinnedOrProved) {
  const auto pinned = key(1);
  const auto other = key(2);
  const struct {
    const char* name;
    Script script;
    std::optional<identity::NodeKey> pin;
    std::optional<Step> failure;  // none: connected
    std::vector<std::string> sent;
    // One entry for each dial, so the length also tells whether the flow dialed again: {pinned,
    // std::nullopt} is a second dial held to no key.
    std::vector<std::optional<identity::NodeKey>> pins;
  } cases[] = {
      {"plain route",
       Script({kPlain}, {auth_result(true)}),
       std::nullopt,
       std::nullopt,
       {"auth"},
       {std::nullopt}},
      {"pinned key presented",
       Script({tls_with(pinned)}, {auth_result(true)}),
       pinned,
       std::nullopt,
       {"auth"},
       {pinned}},
      {"unpinned key that does not prove the token",
       Script({tls_with(other)}, {keepalive_ack()}),
       std::nullopt,
       Step::proof,
       {"prove_identity"},
       {std::nullopt}},
      {"changed key refused at once",
       Script({mismatch(other)}, {}, std::nullopt),
       pinned,
       Step::identity_refused,
       {},
       {pinned}},
      {"changed key dialed again, held to it, and not proved",
       Script({mismatch(other), tls_with(other)}, {keepalive_ack()}, other),
       pinned,
       Step::identity_changed,
       {"prove_identity"},
       {pinned, other}},
      {"changed key dialed again without a pin shows the pinned key",
       Script({mismatch(other), tls_with(pinned)}, {auth_result(true)}),
       pinned,
       std::nullopt,
       {"auth"},
       {pinned, std::nullopt}},
      {"a pinned node reached on a route that presents no key",
       Script({kPlain}, {auth_result(true)}),
       pinned,
       Step::unchecked_pin,
       {},
       {pinned}},
      {"changed key dialed again on a route that presents no key",
       Script({mismatch(other), kPlain}, {auth_result(true)}),
       pinned,
       Step::unchecked_pin,
       {},
       {pinned, std::nullopt}},
      {"a TLS route without a key",
       Script({OpenedRoute{true, std::nullopt}}),
       std::nullopt,
       Step::no_key,
       {},
       {std::nullopt}},
      {"the first dial fails",
       Script({dial_error(net::DialError::Kind::timed_out)}),
       pinned,
       Step::dial,
       {},
       {pinned}},
      {"the second dial fails",
       Script({mismatch(other), dial_error(net::DialError::Kind::failed)}),
       pinned,
       Step::second_dial,
       {},
       {pinned, std::nullopt}},
      {"a failed first dial without a pin is not dialed again",
       Script({mismatch(other)}),
       std::nullopt,
       Step::dial,
       {},
       {std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    auto done = run(c.script, trace, c.pin);
    EXPECT_EQ(trace.sent, c.sent);
    EXPECT_EQ(trace.pins, c.pins);
    if (c.failure) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().step, *c.failure);
    } else {
      ASSERT_TRUE(done) << static_cast<int>(done.error().step);
      // Holds for the row that dials twice as well, since its second route shows the pinned key
      // after all.
      EXPECT_FALSE(done->identity_changed);
      EXPECT_EQ(done->auth.daemon_version, "7.1.0");
    }
    EXPECT_EQ(trace.proved, 0);
  }
}

// An unpinned key is taken only on a proof of the token; with no token there is nothing to prove,
// since anyone can make a proof keyed by an empty token.
TEST(HandshakeFlow, AnUnpinnedKeyIsProvedOnlyWithAToken) {
  const auto presented = key(4);
  {
    Trace trace;
    auto done =
        run(Script({tls_with(presented)}, {auth_result(true)}).proving("the-token", presented),
            trace, std::nullopt);
    ASSERT_TRUE(done) << static_cast<int>(done.error().step);
    EXPECT_EQ(trace.sent, (std::vector<std::string>{"prove_identity", "auth"}));
    EXPECT_EQ(trace.proved, 1);
  }
  Trace trace;
  // The node's proof would match here, being made with the same empty token. The refusal therefore
  // has to come from the flow itself, before it asks, which is why nothing at all may have been
  // sent.
  auto done = run(Script({tls_with(presented)}, {auth_result(true)}).proving("", presented), trace,
                  std::nullopt, "");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, Step::proof);
  EXPECT_EQ(done.error().proof.error.message, "cannot verify a node identity with an empty token");
  EXPECT_EQ(done.error().presented, presented);
  EXPECT_TRUE(trace.sent.empty());
  EXPECT_EQ(trace.proved, 0);
}

// A node of a cluster proves the cluster's token beside its own: either opens the way for the
// token only when it is the client's.
TEST(HandshakeFlow, AClusterProofOpensTheWayOnlyWhenItIsOfTheClientsToken) {
  const auto presented = key(4);
  const struct {
    const char* name;
    const char* node_token;
    const char* cluster_token;
    bool connected;
    std::vector<std::string> sent;
  } cases[] = {
      {"the cluster's token is the client's",
       "the-node-token",
       "the-token",
       true,
       {"prove_identity", "auth"}},
      {"neither token is the client's",
       "the-node-token",
       "another-cluster-token",
       false,
       {"prove_identity"}},
      {"the node's token is the client's",
       "the-token",
       "another-cluster-token",
       true,
       {"prove_identity", "auth"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    // The client's token is the default of `run`, "the-token". In the first row the node's proof
    // does not match it but the cluster's does, and one match is enough; in the second neither
    // does, so the flow stops after "prove_identity".
    auto done = run(Script({tls_with(presented)}, {auth_result(true)})
                        .proving(c.node_token, presented)
                        .proving_for_cluster(c.cluster_token),
                    trace, std::nullopt);
    EXPECT_EQ(trace.sent, c.sent);
    EXPECT_EQ(done.ok(), c.connected);
    if (!c.connected) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().step, Step::proof);
      // The recorded request would hold the token, so its absence shows that the token stayed with
      // the client.
      EXPECT_FALSE(trace.auth.has_value());
      EXPECT_EQ(trace.proved, 0);
    }
  }
}

TEST(HandshakeFlow, AChangedKeyNamesBothKeys) {
  Trace trace;
  // Three keys tell the dials apart. The pin is key(1), the first dial meets key(2), and the
  // second, held to no key, meets key(3). The error must name the key last presented and the
  // original pin, not key(2).
  Script script({mismatch(key(2)), tls_with(key(3))}, {keepalive_ack()});
  auto done = run(script, trace, key(1));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, Step::identity_changed);
  EXPECT_EQ(done.error().presented, key(3));
  EXPECT_EQ(done.error().expected, key(1));
}

TEST(HandshakeFlow, TheAuthRequestAndEachWayItFails) {
  {
    Trace trace;
    ASSERT_TRUE(run(Script({kPlain}, {auth_result(true)}), trace, std::nullopt));
    ASSERT_TRUE(trace.auth);
    EXPECT_EQ(trace.auth->token, "the-token");
    EXPECT_EQ(trace.auth->client_name, "desk");
  }
  const struct {
    const char* name;
    Script script;
    AuthFailure::Kind kind;
    // Compared only for not_sent and no_reply; the {} in the other rows is a filler and expects
    // nothing.
    ConnectionError::Kind connection;
  } cases[] = {
      {"send times out",
       Script({kPlain}).failing_sends(ConnectionError{ConnectionError::Kind::timed_out, {}, 1s}),
       AuthFailure::Kind::not_sent, ConnectionError::Kind::timed_out},
      {"node silent", Script({kPlain}), AuthFailure::Kind::no_reply,
       ConnectionError::Kind::timed_out},
      {"node closes", Script({kPlain}, {ConnectionError{ConnectionError::Kind::closed, {}, {}}}),
       AuthFailure::Kind::no_reply, ConnectionError::Kind::closed},
      {"another message", Script({kPlain}, {keepalive_ack()}), AuthFailure::Kind::unexpected, {}},
      {"refused",
       Script({kPlain}, {auth_result(false, "bad token")}),
       AuthFailure::Kind::refused,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    auto done = run(c.script, trace, std::nullopt);
    ASSERT_FALSE(done);
    // Fatal, because the auth details read below belong to a failure of this step.
    ASSERT_EQ(done.error().step, Step::auth);
    const AuthFailure& failure = done.error().auth;
    EXPECT_EQ(failure.kind, c.kind);
    if (c.kind == AuthFailure::Kind::not_sent || c.kind == AuthFailure::Kind::no_reply) {
      EXPECT_EQ(failure.connection.kind, c.connection);
    }
    if (c.kind == AuthFailure::Kind::unexpected) {
      // An unexpected reply is reported by its tag name, the one for the message keepalive_ack()
      // builds.
      EXPECT_EQ(failure.reply_type, "keepalive_ack");
    }
    if (c.kind == AuthFailure::Kind::refused) {
      // The node's own words must arrive unchanged, with nothing put before them.
      EXPECT_EQ(failure.message, "bad token");
    }
  }
}

}  // namespace
}  // namespace korvel::node
