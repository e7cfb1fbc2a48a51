// The pure parts behind the session and cluster commands: where terminal input is cut, how an
// upload window is decoded, what an error text names, the refused-token back-off, and the
// one-shot reply channel a command waits on.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/commands/pty_input.h"
#include "app/commands/upload_chunk.h"
#include "app/connection/background_connection.h"
#include "app/connection/message_arms.h"
#include "app/state/background_profiles.h"
#include "app/state/connection_scope.h"
#include "app/state/pending_replies.h"
#include "app/waits/one_shot.h"
#include "app/waits/scopes_for_tests.h"
#include "core/text/base64.h"
#include "protocol/agent_docs.h"
#include "protocol/codec/json_io.h"
#include "protocol/factory_records.h"
#include "protocol/github.h"
#include "protocol/gitlab.h"
#include "protocol/projects.h"
#include "protocol/sessions.h"
#include "protocol/task_records.h"

namespace korvel::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::vector<std::size_t> lengths(const Bytes& input, std::size_t max = kPtyInputPieceBytes) {
  std::vector<std::size_t> out;
  std::size_t next = 0;
  for (const PtyPiece& piece : split_pty_input(input, max)) {
    EXPECT_EQ(piece.offset, next);
    next += piece.length;
    out.push_back(piece.length);
  }
  EXPECT_EQ(next, input.size());
  return out;
}

TEST(SplitPtyInput, CutsKeepCharactersAndUnfinishedEscapeSequencesWhole) {
  const std::string a4090(4090, 'a');
  struct Case {
    std::string input;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {std::string(4096, 'a'), {4096}},
      {std::string(4097, 'a'), {4096, 1}},
      {std::string(4095, 'a') + "\xE2\x82\xAC", {4095, 3}},
      {std::string(4094, 'a') + "\xF0\x9F\x98\x80", {4094, 4}},
      {a4090 + "\x1b[12;3" + "zz", {4090, 8}},
      {std::string(4085, 'a') + "\x1b[1m" + std::string(20, 'z'), {4096, 13}},
      {std::string(4095, 'a') + "\x1b" + "z", {4095, 2}},
      {std::string(4094, 'a') + "\x1b[" + "z", {4094, 3}},
      {std::string(4079, 'a') + "\x1b[" + std::string(20, '1'), {4096, 5}},
      // The byte after ESC is its introducer, never its final byte.
      {std::string(4093, 'a') + "\x1b" + "[1" + "z", {4093, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lengths(bytes_of(c.input)), c.pieces) << c.input.size();
  }
}

TEST(SplitPtyInput, ContinuationBytesAlonePieceOnAtTheLimit) {
  // Nothing to step back to: the piece is cut at the limit.
  EXPECT_EQ(lengths(Bytes(10, 0x80), 4), (std::vector<std::size_t>{4, 4, 2}));
  EXPECT_EQ(lengths(Bytes(3, 0x1b), 1), (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_EQ(lengths(Bytes(5, 'a'), 0), (std::vector<std::size_t>{1, 1, 1, 1, 1}));
}

TEST(PtyInputBody, RawBytesOrAnArrayOfByteValues) {
  EXPECT_EQ(*read_pty_input_body(desktop::InvokePayload{Bytes{0, 255}}), (Bytes{0, 255}));
  auto array = json::parse_value("[104,105]");
  EXPECT_EQ(*read_pty_input_body(desktop::InvokePayload{*array}), bytes_of("hi"));
  for (const char* bad : {"\"hi\"", "[256]", "[-1]", "[1.5]", "{}", "null"}) {
    auto body = read_pty_input_body(desktop::InvokePayload{*json::parse_value(bad)});
    ASSERT_FALSE(body) << bad;
    EXPECT_TRUE(body.error().message.starts_with("send_pty_input body is not a byte array: "));
  }
}

TEST(UploadChunk, CanonicalBase64OfAtMostOneWindow) {
  EXPECT_EQ(decode_upload_chunk("")->size(), 0u);
  EXPECT_EQ(*decode_upload_chunk("aGk="), bytes_of("hi"));
  for (const char* bad : {"aGk", "aG k=", "aGk=\n", "-_8=", "aGl="}) {
    auto decoded = decode_upload_chunk(bad);
    ASSERT_FALSE(decoded) << bad;
    EXPECT_TRUE(decoded.error().message.starts_with("invalid base64 payload: ")) << bad;
  }
  EXPECT_EQ(decode_upload_chunk(base64_encode(Bytes(kUploadChunkBytes)))->size(),
            kUploadChunkBytes);
  EXPECT_EQ(decode_upload_chunk(base64_encode(Bytes(kUploadChunkBytes + 1))).error().message,
            "upload window too large (8388609 bytes; max 8388608)");
}

TEST(ErrorText, NamesTheSessionIdsItHolds) {
  const std::string id = "11111111-2222-3333-4444-555555555555";
  struct Case {
    std::string text;
    std::size_t ids;
    bool not_cluster_mode;
  };
  const Case cases[] = {
      {"cannot kill " + id + ": busy", 1, true},
      {"(" + id + "," + id + ")", 2, true},
      {id + "0", 0, true},                                // 37 characters: no piece of 36
      {"1111111-22222-3333-4444-555555555555", 0, true},  // wrong groups
      {std::string(36, '-'), 0, true},
      {"cluster mode not enabled", 0, false},
      {"not in cluster mode", 0, false},
      {"not in cluster mode.", 0, true},
  };
  for (const Case& c : cases) {
    const conn::ErrorTextClass kind = conn::classify_error_text(c.text);
    EXPECT_EQ(kind.uuids.size(), c.ids) << c.text;
    EXPECT_EQ(kind.names_no_uuid, c.ids == 0) << c.text;
    EXPECT_EQ(kind.not_cluster_mode_text, c.not_cluster_mode) << c.text;
  }
}

TEST(TokenBackoff, DoublesFromTwoMinutesToHalfAnHourPerCredential) {
  TokenBackoff backoff;
  const auto now = TokenBackoff::Clock::now();
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 6; ++i) waits.push_back(backoff.record_failure("p", 7, now).count());
  EXPECT_EQ(waits, (std::vector<std::int64_t>{120, 240, 480, 960, 1800, 1800}));
  EXPECT_EQ(TokenBackoff::delay_after(4294967295u).count(), 1800);
  EXPECT_EQ(backoff.check("p", 7, now), std::chrono::seconds(1800));
  EXPECT_FALSE(backoff.check("p", 8, now));
  EXPECT_FALSE(backoff.check("q", 7, now));
  EXPECT_FALSE(backoff.check("p", 7, now + std::chrono::seconds(1800)));
  EXPECT_EQ(backoff.record_failure("p", 8, now).count(), 120);
  backoff.clear("p");
  EXPECT_FALSE(backoff.check("p", 8, now));
}

TEST(TokenBackoff, MinutesShownRoundUp) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::pair<TokenBackoff::Clock::duration, std::uint64_t> cases[] = {{milliseconds(900), 0},
                                                                           {seconds(59), 1},
                                                                           {seconds(60), 1},
                                                                           {seconds(61), 2},
                                                                           {seconds(1800), 30}};
  for (const auto& [left, minutes] : cases) EXPECT_EQ(conn::backoff_minutes(left), minutes);
  EXPECT_NE(conn::credential_fingerprint("t", std::nullopt), conn::credential_fingerprint("t", ""));
  EXPECT_EQ(conn::credential_fingerprint("t", "c"), conn::credential_fingerprint("t", "c"));
}

// Each step on a table of two places: what it answers ("" for a place or a connection put in,
// else the refusal) and the profiles connected after it.
TEST(BackgroundProfiles, HoldsAPlaceForEachConnectionUpToItsCap) {
  BackgroundProfiles background(2);
  std::map<std::string, BackgroundProfiles::Place> attempts;
  enum class Step { connect, begin, drop, close, leave };
  struct Case {
    Step step;
    std::string profile;
    std::string answer;
    std::vector<std::string> connected;
  };
  const std::string refused_c =
      "2 profiles are connected in the background already, the most the application keeps at "
      "once; disconnect one before connecting \"c\" in the background";
  const Case cases[] = {
      {Step::connect, "a", "", {"a"}},              // below the cap
      {Step::connect, "b", "", {"a", "b"}},         // at it
      {Step::connect, "c", refused_c, {"a", "b"}},  // past it
      {Step::connect, "a", "", {"a", "b"}},         // a profile's new connection takes its place
      {Step::close, "b", "", {"a"}},                // a closed one frees its place
      {Step::connect, "c", "", {"a", "c"}},
      {Step::leave, "c", "", {"a"}},  // and so does one whose node went away
      {Step::begin, "b", "", {"a"}},  // a connection being made holds its place
      {Step::begin, "b", "", {"a"}},  // (another attempt of the same profile shares it)
      {Step::connect, "c", refused_c, {"a"}},
      {Step::drop, "b", "", {"a"}},  // until it is given up
      {Step::connect, "c", "", {"a", "c"}},
  };
  std::uint64_t next_id = 0;
  for (const Case& c : cases) {
    std::string answer;
    if (c.step == Step::connect || c.step == Step::begin) {
      auto place = background.hold_place(c.profile);
      if (!place) {
        answer = place.error().message;
      } else if (c.step == Step::begin) {
        attempts.emplace(c.profile + std::to_string(next_id++), std::move(*place));
      } else {
        BackgroundConnection connection;
        connection.id = ++next_id;
        background.put(std::move(*place), std::move(connection));
      }
    } else if (c.step == Step::drop) {
      std::erase_if(attempts, [&](const auto& held) { return held.first.starts_with(c.profile); });
    } else if (c.step == Step::close) {
      EXPECT_TRUE(background.close(c.profile));
    } else {
      std::uint64_t id = 0;
      background.visit([&](const std::string& profile, const BackgroundConnection& connection) {
        if (profile == c.profile) id = connection.id;
      });
      EXPECT_TRUE(background.leave(c.profile, id));
    }
    std::vector<std::string> connected;
    background.visit([&](const std::string& profile, const BackgroundConnection&) {
      connected.push_back(profile);
    });
    EXPECT_EQ(answer, c.answer) << c.profile;
    EXPECT_EQ(connected, c.connected) << c.profile;
  }
}

TEST(SessionOneShot, AnsweredClosedOrTimedOut) {
  using namespace std::chrono_literals;
  WaitScope scope = WaitScopeForTests::root("the test is over");
  {
    OneShot<json::Value> shot;
    std::thread answer([send = shot.sender()] { send(json::Value("id")); });
    auto end = shot.wait_for(10s, scope);
    answer.join();
    ASSERT_EQ(end, WaitEnd::filled);
    EXPECT_EQ(shot.take().value().as_string(), "id");
  }
  {
    OneShot<json::Value> shot;
    auto send = shot.sender();
    send(std::string("refused"));
    send(json::Value("second"));  // at most one outcome
    ASSERT_EQ(shot.wait_for(10s, scope), WaitEnd::filled);
    EXPECT_EQ(shot.take().error(), "refused");
  }
  {
    OneShot<json::Value> shot;
    { auto unused = shot.sender(); }
    EXPECT_EQ(shot.wait_for(10s, scope), WaitEnd::dropped);
  }
  {
    OneShot<json::Value> shot;
    auto send = shot.sender();
    EXPECT_EQ(shot.wait_for(20ms, scope), WaitEnd::timed_out);
  }
}

ReplyDeclaration declared_reply(std::chrono::milliseconds limit, bool after_send = false,
                                std::optional<std::string_view> lost = std::nullopt) {
  return ReplyDeclaration{"",          limit,
                          "timed out", "closed",
                          lost,        NodeErrorRule::ignored,
                          after_send,  "get_local_addresses"};
}

Status<> queued(TaskClock::time_point) {
  return Unit{};
}

TEST(PendingReplies, ASendThatFailsEndsTheWaitWithItsTextOrTheTimeOut) {
  using namespace std::chrono_literals;
  auto refused = [](TaskClock::time_point) -> Status<> { return Error{"not connected"}; };
  auto refused_late = [](TaskClock::time_point deadline) -> Status<> {
    std::this_thread::sleep_until(deadline);
    return Error{"no room"};
  };
  WaitScope scope = WaitScopeForTests::root("the test is over");
  PendingReplies pending;
  EXPECT_EQ(await_declared_reply(pending, declared_reply(20ms), ReplyKey::id("a"), refused, scope)
                .error()
                .words,
            "not connected");
  // A send that could not be queued within the command's limit is a time-out...
  EXPECT_EQ(
      await_declared_reply(pending, declared_reply(20ms), ReplyKey::id("b"), refused_late, scope)
          .error()
          .words,
      "timed out");
  // ...unless the limit counts from the send, which then has the ordinary send limit.
  auto ordinary = TaskClock::now();
  auto send_limit = [&](TaskClock::time_point deadline) -> Status<> {
    ordinary = deadline;
    return Error{"no room"};
  };
  const auto before = TaskClock::now();
  EXPECT_EQ(await_declared_reply(pending, declared_reply(20ms, true), ReplyKey::id("c"), send_limit,
                                 scope)
                .error()
                .words,
            "no room");
  EXPECT_GE(ordinary - before, conn::kSendLimit);
  EXPECT_EQ(await_declared_reply(pending, declared_reply(20ms), ReplyKey::id("d"), queued, scope)
                .error()
                .words,
            "timed out");
  // The request that went out keeps its key until its late reply comes.
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending.answer(ReplyKey::id("d"), proto::ServerMessage()));
  EXPECT_EQ(pending.size(), 0u);
}

// A send that failed because the connection was lost ends the wait with the declared lost text;
// a send that failed otherwise, in the same words, ends it with its own: it is the failure's kind
// that says the connection was lost, not its words.
TEST(PendingReplies, ASendThatLostTheConnectionEndsWithTheDeclaredLostTextByItsKindAlone) {
  using namespace std::chrono_literals;
  WaitScope scope = WaitScopeForTests::root("the test is over");
  PendingReplies pending;
  const auto declared = declared_reply(20ms, false, "connection lost before the addresses came");
  auto lost = [](TaskClock::time_point) -> Status<> { return connection_lost_error(); };
  EXPECT_EQ(await_declared_reply(pending, declared, ReplyKey::id("a"), lost, scope).error().words,
            "connection lost before the addresses came");
  auto worded = [](TaskClock::time_point) -> Status<> {
    return Error{std::string(kConnectionLostText)};
  };
  EXPECT_EQ(await_declared_reply(pending, declared, ReplyKey::id("b"), worded, scope).error().words,
            kConnectionLostText);
  // Without a declared text of its own, the lost connection's words are the wait's.
  EXPECT_EQ(await_declared_reply(pending, declared_reply(20ms), ReplyKey::id("c"), lost, scope)
                .error()
                .words,
            kConnectionLostText);
}

// A wait's error says how it ended beside its words: its limit passed, the connection went away,
// or the node refused it, with the kind the node's words were told to be where they were read.
TEST(PendingReplies, AWaitsErrorCarriesHowItEndedBesideItsWords) {
  using namespace std::chrono_literals;
  using protocol::NodeRefusalKind;
  const std::string owner_text =
      "session 11111111-2222-3333-4444-555555555555: owner is not known yet";
  struct Case {
    std::string name;
    std::function<void(PendingReplies&, const ReplyKey&)> node;  // what happens once it is sent
    ReplyErrorKind kind;
    NodeRefusalKind refusal;
    std::string words;
  };
  const Case cases[] = {
      {"silence", [](PendingReplies&, const ReplyKey&) {}, ReplyErrorKind::timed_out,
       NodeRefusalKind::plain, "timed out"},
      {"lost", [](PendingReplies& pending, const ReplyKey&) { pending.connection_lost(); },
       ReplyErrorKind::connection_lost, NodeRefusalKind::plain, "connection lost before the end"},
      {"reply refused",
       [](PendingReplies& pending, const ReplyKey& key) { pending.fail(key, "no such file"); },
       ReplyErrorKind::refused, NodeRefusalKind::plain, "no such file"},
      {"owner not known yet",
       [&](PendingReplies& pending, const ReplyKey&) {
         pending.node_error(owner_text, {}, owner_text, NodeRefusalKind::owner_not_known_yet);
       },
       ReplyErrorKind::refused, NodeRefusalKind::owner_not_known_yet, owner_text},
      {"plain node error",
       [&](PendingReplies& pending, const ReplyKey&) {
         pending.node_error(owner_text, {}, owner_text, NodeRefusalKind::plain);
       },
       ReplyErrorKind::refused, NodeRefusalKind::plain, owner_text},
  };
  WaitScope scope = WaitScopeForTests::root("the test is over");
  for (const Case& c : cases) {
    PendingReplies pending;
    ReplyDeclaration declared = declared_reply(50ms, false, "connection lost before the end");
    declared.on_node_error = NodeErrorRule::any;
    const ReplyKey key = ReplyKey::id("r");
    auto reply = await_declared_reply(
        pending, declared, key,
        [&](TaskClock::time_point) {
          c.node(pending, key);
          return Status<>(Unit{});
        },
        scope);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().kind, c.kind) << c.name;
    EXPECT_EQ(reply.error().refusal, c.refusal) << c.name;
    EXPECT_EQ(reply.error().words, c.words) << c.name;
  }
}

// A request whose key another holds waits for its turn: the turn comes with the late reply of the
// one that gave up (and the limit still counts from the request's start, the turn's wait
// included), or the request is refused unsent once its limit has passed, or the connection's end
// refuses it with its lost text.
TEST(PendingReplies, ARequestWaitsForItsKeysTurnWithinTheLimitFromItsStart) {
  using namespace std::chrono_literals;
  const ReplyKey key = ReplyKey::tag("local_addresses");
  enum class Then { late_reply, nothing, connection_lost };
  struct Case {
    Then then;
    std::string ends;
    bool sent;
  };
  const Case cases[] = {
      {Then::late_reply, "answered", true},
      {Then::nothing, "another get_local_addresses is still waiting for the node's answer", false},
      {Then::connection_lost, "connection lost before the addresses came", false},
  };
  WaitScope scope = WaitScopeForTests::root("the test is over");
  for (const Case& c : cases) {
    PendingReplies pending;
    const auto declared = declared_reply(300ms, false, "connection lost before the addresses came");
    EXPECT_EQ(await_declared_reply(pending, declared, key, queued, scope).error().words,
              "timed out");
    std::optional<TaskClock::time_point> deadline_at_send;
    const TaskClock::time_point begun = TaskClock::now();
    std::thread node([&] {
      std::this_thread::sleep_for(150ms);
      if (c.then == Then::late_reply) {
        EXPECT_FALSE(pending.answer(key, proto::ServerMessage()));  // the first one's
        for (int i = 0; i < 200 && pending.size() == 0; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(pending.answer(key, proto::ServerMessage()));
      } else if (c.then == Then::connection_lost) {
        pending.connection_lost();
      }
    });
    auto second = await_declared_reply(
        pending, declared, key,
        [&](TaskClock::time_point deadline) {
          deadline_at_send = deadline;
          return Status<>(Unit{});
        },
        scope, {}, 0, begun);
    node.join();
    EXPECT_EQ(second ? std::string("answered") : second.error().words, c.ends);
    EXPECT_EQ(deadline_at_send.has_value(), c.sent);
    if (deadline_at_send) {
      EXPECT_EQ(*deadline_at_send, begun + declared.limit);
    }
  }
}

// A key's line is bounded: past kMostInLine requests waiting for its turn, the one read last is
// refused in words that say why, at once when that is the newcomer; a call read earlier that
// joins late turns the last of the line away and keeps its own place.
TEST(PendingReplies, AFullLineOfAKeyRefusesTheLatestRequestInWords) {
  using namespace std::chrono_literals;
  const ReplyKey key = ReplyKey::tag("local_addresses");
  WaitScope scope = WaitScopeForTests::root("the test is over");
  PendingReplies pending;
  std::vector<std::uint64_t> places;
  for (std::uint64_t arrival = 100; arrival < 100 + PendingReplies::kMostInLine; ++arrival) {
    auto place = pending.join_line(key, arrival);
    ASSERT_TRUE(place) << arrival;
    places.push_back(*place);
  }
  EXPECT_FALSE(pending.join_line(key, 1000));
  const auto early = pending.join_line(key, 50);
  ASSERT_TRUE(early);
  EXPECT_TRUE(pending.turned_away(places.back()));
  EXPECT_FALSE(pending.turned_away(places.front()));
  EXPECT_FALSE(pending.turned_away(*early));
  ReplyDeclaration declared = declared_reply(3600s);
  declared.request_type = "get_local_addresses";
  bool sent = false;
  auto refused = await_declared_reply(
      pending, declared, key,
      [&](TaskClock::time_point) {
        sent = true;
        return Status<>(Unit{});
      },
      scope);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ReplyErrorKind::ended);
  EXPECT_EQ(refused.error().words,
            "too many get_local_addresses requests are waiting for their turn (64); this one was "
            "not sent: try it again once some of them have answered");
  EXPECT_FALSE(sent);
  pending.leave_line(key, places.front());
  EXPECT_TRUE(pending.join_line(key));
}

// The turns of one key go by the order the calls were read, not the order their workers started
// in: a call whose worker joins the line late still comes before the later calls waiting there,
// and a request whose call's place is not known comes after them all.
TEST(PendingReplies, TheTurnsOfOneKeyGoByTheOrderTheCallsWereRead) {
  using namespace std::chrono_literals;
  const ReplyKey key = ReplyKey::tag("local_addresses");
  WaitScope scope = WaitScopeForTests::root("the test is over");
  PendingReplies pending;
  // The first holds the key: its reply comes too late, and its entry stays until it is drained.
  EXPECT_EQ(await_declared_reply(pending, declared_reply(20ms), key, queued, scope).error().words,
            "timed out");
  const auto declared = declared_reply(60000ms);
  std::mutex sent_mutex;
  std::vector<std::uint64_t> sent;
  auto sent_count = [&] {
    std::lock_guard lock(sent_mutex);
    return sent.size();
  };
  auto request = [&](std::uint64_t arrival) {
    return std::thread([&, arrival] {
      auto send = [&, arrival](TaskClock::time_point) {
        std::lock_guard lock(sent_mutex);
        sent.push_back(arrival);
        return Status<>(Unit{});
      };
      EXPECT_TRUE(await_declared_reply(pending, declared, key, send, scope, {}, arrival))
          << arrival;
    });
  };
  auto until = [](auto done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  };
  std::vector<std::thread> calls;
  for (const std::uint64_t arrival : {7, 6, 0}) {
    const std::size_t waiting = calls.size() + 1;
    calls.push_back(request(arrival));
    until([&] { return pending.in_line(key) == waiting; });
  }
  EXPECT_FALSE(pending.answer(key, proto::ServerMessage()));  // the first one's, drained
  for (std::size_t turn = 1; turn <= calls.size(); ++turn) {
    until([&] { return sent_count() == turn; });
    EXPECT_TRUE(pending.answer(key, proto::ServerMessage())) << turn;
  }
  for (std::thread& call : calls) call.join();
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{6, 7, 0}));
}

// The connection's scope ends every wait made on it: its replies with their declared lost
// texts, else "the connection was lost", and the waits bound to it with its text; a wait made on
// it after its end does not start. At the application's end the application's text holds.
TEST(ConnectionScope, ItsEndEndsEveryWaitMadeOnIt) {
  using namespace std::chrono_literals;
  WaitScope scope = WaitScopeForTests::root("the test is over");
  for (const bool application_ends : {false, true}) {
    WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
    ConnectionScope connection(application);
    PendingShot git;
    PendingShot project;
    ASSERT_TRUE(connection.replies().add(ReplyKey::id("r1"), git.sender(),
                                         "connection lost before git answered",
                                         NodeErrorRule::ignored));
    ASSERT_TRUE(connection.replies().add(ReplyKey::tag("project_created"), project.sender(),
                                         std::nullopt, NodeErrorRule::any));
    std::string bound_end;
    WaitScope caller(application, "the caller is done");
    std::thread bound([&] {
      WaitOnConnection waiting(caller, connection);
      if (!pause_in(waiting.scope(), 10s)) {
        bound_end = waiting.scope().end_text().value_or("none");
      }
    });
    std::this_thread::sleep_for(50ms);
    if (application_ends) {
      application.end();
    } else {
      connection.end();
    }
    bound.join();
    const std::string closing(kApplicationClosingText);
    ASSERT_EQ(git.wait_for(1s, scope), WaitEnd::filled);
    EXPECT_EQ(git.take().error().words,
              application_ends ? closing : "connection lost before git answered");
    ASSERT_EQ(project.wait_for(1s, scope), WaitEnd::filled);
    EXPECT_EQ(project.take().error().words, application_ends ? closing : "the connection was lost");
    EXPECT_EQ(bound_end, application_ends ? closing : "the connection was lost");
    EXPECT_TRUE(connection.ended());
    PendingShot later;
    EXPECT_FALSE(connection.replies().add(ReplyKey::id("r2"), later.sender(), std::nullopt,
                                          NodeErrorRule::ignored));
  }
}

TEST(EnumTexts, EachVariantIsItsOwnSnakeCaseText) {
  const std::pair<std::string, std::string> cases[] = {
      {codec::to_json_text(proto::GitlabPipelineStatus::Canceled), "\"canceled\""},
      {codec::to_json_text(proto::TaskStatus::Cancelled), "\"cancelled\""},
      {codec::to_json_text(proto::TaskRunStatus::TimedOut), "\"timed_out\""},
      {codec::to_json_text(proto::AgentFileState::Diverged), "\"diverged\""},
      {codec::to_json_text(proto::FactoryFileSave::Korvel), "\"korvel\""},
      {codec::to_json_text(proto::GithubTokenSource::KorvelAccount), "\"korvel_account\""},
      {codec::to_json_text(proto::AgentProvider::OpenRouter), "\"openrouter\""},
      {codec::to_json_text(proto::FactoryFileKind::Other), "\"other\""},
  };
  for (const auto& [written, text] : cases) EXPECT_EQ(written, text);
  // Readers take exactly those texts: "other" is a variant, not a fallback.
  EXPECT_FALSE(codec::read_from_json_value<proto::FactoryFileKind>(json::Value("notes")));
  EXPECT_FALSE(codec::read_from_json_value<proto::GitlabPipelineStatus>(json::Value("cancelled")));
}

TEST(EnumTexts, AProjectLeavesOutWorkspaceSettingsThatAreAllDefaults) {
  proto::Project project;
  EXPECT_EQ(codec::to_json_text(project).find("\"workspace\""), std::string::npos);
  const std::function<void(proto::ProjectWorkspace&)> changes[] = {
      [](auto& w) { w.sync = true; },
      [](auto& w) { w.start_on_open = true; },
      [](auto& w) { w.default_agent = proto::AgentProvider::Codex; },
      [](auto& w) { w.layouts.emplace_back(); },
  };
  for (const auto& change : changes) {
    proto::Project changed;
    change(changed.workspace);
    EXPECT_NE(codec::to_json_text(changed).find("\"workspace\":{"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvel::app
