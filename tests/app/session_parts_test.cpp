// The pure parts behind the session and cluster commands: where terminal input is cut, how an
// upload window is decoded, what an error text names, the refused-token back-off, and the
// one-shot reply channel a command waits on.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/commands/pty_input.h"
#include "app/commands/upload_chunk.h"
#include "app/connection/background_connection.h"
#include "app/connection/message_arms.h"
#include "app/state/background_profiles.h"
#include "app/state/pending_replies.h"
#include "app/waits/one_shot.h"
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

TEST(OneShot, AnsweredClosedOrTimedOut) {
  using namespace std::chrono_literals;
  {
    OneShot<json::Value> shot;
    ReplySlot slot;
    slot.put(shot.sender());
    std::thread answer([&] { slot.complete(json::Value("id")); });
    auto end = shot.wait_for(10s);
    answer.join();
    ASSERT_EQ(end, WaitEnd::filled);
    EXPECT_EQ(shot.take().value().as_string(), "id");
  }
  {
    OneShot<json::Value> first;
    OneShot<json::Value> second;
    ReplySlot slot;
    slot.put(first.sender());
    slot.put(second.sender());  // the newer waiter drops the older
    EXPECT_EQ(first.wait_for(10s), WaitEnd::dropped);
    slot.complete(std::string("refused"));
    ASSERT_EQ(second.wait_for(10s), WaitEnd::filled);
    EXPECT_EQ(second.take().error(), "refused");
  }
  {
    OneShot<json::Value> shot;
    ReplySlot slot;
    slot.put(shot.sender());
    EXPECT_EQ(shot.wait_for(20ms), WaitEnd::timed_out);
    EXPECT_FALSE(slot.empty());
    slot.clear();
    EXPECT_TRUE(slot.empty());
  }
}

// A waiter of the pending replies: its sender and how its wait ended.
struct PendingWaiter {
  OneShot<ReplyPayload> shot;
  std::uint64_t ticket = 0;

  void add(PendingReplies& pending, const ReplyKey& key, std::optional<std::string> lost = {},
           NodeErrorRule rule = NodeErrorRule::ignored) {
    ticket = pending.add(key, shot.sender(), TaskClock::now() + std::chrono::seconds(30),
                         std::move(lost), rule);
  }
  // The text it failed with, "answered" for a reply, "waiting" while nothing came.
  std::string end() const {
    switch (shot.wait_for(std::chrono::milliseconds(0))) {
      case WaitEnd::filled: {
        auto outcome = shot.take();
        return outcome ? "answered" : outcome.error();
      }
      case WaitEnd::dropped:
        return "dropped";
      case WaitEnd::scope_ended:
        return "scope ended";
      case WaitEnd::timed_out:
        break;
    }
    return "waiting";
  }
};

TEST(PendingReplies, ANewerWaiterTakesTheKeyAndAStaleWithdrawalLeavesIt) {
  PendingReplies pending;
  PendingWaiter first;
  PendingWaiter second;
  first.add(pending, ReplyKey::tag("project_created"));
  second.add(pending, ReplyKey::tag("project_created"));
  EXPECT_EQ(first.end(), "dropped");
  // The first wait gives up late: the entry is the second one's now.
  pending.withdraw(ReplyKey::tag("project_created"), first.ticket);
  // A request id of the same text is a key of its own.
  EXPECT_FALSE(pending.answer(ReplyKey::id("project_created"), proto::ServerMessage()));
  EXPECT_TRUE(pending.answer(ReplyKey::tag("project_created"), proto::ServerMessage()));
  EXPECT_EQ(second.end(), "answered");
  EXPECT_EQ(pending.size(), 0u);
}

TEST(PendingReplies, ALostConnectionFailsTheWaitsThatSaySoOnce) {
  PendingReplies pending;
  PendingWaiter git;
  PendingWaiter project;
  git.add(pending, ReplyKey::id("r1"), "connection lost before git answered");
  project.add(pending, ReplyKey::tag("project_created"));
  pending.connection_lost();
  pending.connection_lost();
  EXPECT_EQ(git.end(), "connection lost before git answered");
  EXPECT_FALSE(pending.fail(ReplyKey::id("r1"), "late"));
  // Left to its deadline, it still takes the reply that comes on the next connection.
  EXPECT_EQ(project.end(), "waiting");
  EXPECT_TRUE(pending.answer(ReplyKey::tag("project_created"), proto::ServerMessage()));
  EXPECT_EQ(project.end(), "answered");
}

TEST(PendingReplies, TheNodesErrorFailsTheWaitsItsRulesName) {
  const std::string kSession = "11111111-2222-3333-4444-555555555555";
  const std::string kOther = "99999999-2222-3333-4444-555555555555";
  struct Case {
    std::vector<std::string> named;
    std::vector<std::string> ends;  // any, unnamed, the kill of kSession, ignored
  };
  const Case cases[] = {
      {{}, {"busy", "busy", "busy", "waiting"}},
      {{kSession}, {"busy", "waiting", "busy", "waiting"}},
      {{kOther}, {"busy", "waiting", "waiting", "waiting"}},
  };
  for (const Case& c : cases) {
    PendingReplies pending;
    PendingWaiter waiters[4];
    waiters[0].add(pending, ReplyKey::tag("watch_token_list"), {}, NodeErrorRule::any);
    waiters[1].add(pending, ReplyKey::tag("session_created"), {}, NodeErrorRule::unnamed);
    waiters[2].add(pending, ReplyKey::id(kSession), {}, NodeErrorRule::unnamed_or_key);
    waiters[3].add(pending, ReplyKey::id("r1"), "lost", NodeErrorRule::ignored);
    pending.node_error("busy", c.named);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(waiters[i].end(), c.ends[i]) << i;
  }
}

TEST(PendingReplies, ASendThatFailsEndsTheWaitWithItsTextOrTheTimeOut) {
  using namespace std::chrono_literals;
  auto declared = [](bool after_send) {
    return ReplyDeclaration{
        "", 20ms, "timed out", "closed", std::nullopt, NodeErrorRule::ignored, after_send};
  };
  auto refused = [](TaskClock::time_point) -> Status<> { return Error{"not connected"}; };
  auto refused_late = [](TaskClock::time_point deadline) -> Status<> {
    std::this_thread::sleep_until(deadline);
    return Error{"no room"};
  };
  PendingReplies pending;
  EXPECT_EQ(await_declared_reply(pending, declared(false), ReplyKey::id("a"), refused).error(),
            "not connected");
  // A send that could not be queued within the command's limit is a time-out...
  EXPECT_EQ(await_declared_reply(pending, declared(false), ReplyKey::id("b"), refused_late).error(),
            "timed out");
  // ...unless the limit counts from the send, which then has the ordinary send limit.
  auto ordinary = TaskClock::now();
  auto send_limit = [&](TaskClock::time_point deadline) -> Status<> {
    ordinary = deadline;
    return Error{"no room"};
  };
  const auto before = TaskClock::now();
  EXPECT_EQ(await_declared_reply(pending, declared(true), ReplyKey::id("c"), send_limit).error(),
            "no room");
  EXPECT_GE(ordinary - before, conn::kSendLimit);
  EXPECT_EQ(await_declared_reply(pending, declared(false), ReplyKey::id("d"),
                                 [](TaskClock::time_point) -> Status<> { return Unit{}; })
                .error(),
            "timed out");
  EXPECT_EQ(pending.size(), 0u);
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
