// The stand-in node's session model: what it answers each request about sessions with, and to
// whom, before anything goes on the wire.
#include "testnode/session_replies.h"

#include "protocol/messages.h"
#include "protocol/node_admin.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvel::testnode {
namespace {

using C = proto::ClientMessage;
using S = proto::ServerMessage;

const json::Uuid kMissing = *json::parse_uuid("6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59");

class SessionReplies : public ::testing::Test {
 protected:
  std::optional<Answer> ask(const C& request) {
    return answer_session_request(sessions, attached, request);
  }

  json::Uuid create() {
    C::NewSession request{};
    request.working_dir = "/work";
    request.mode = proto::SessionMode::Pty;
    auto answer = ask(C{request});
    EXPECT_TRUE(answer.has_value());
    return message_of(answer->deliveries.at(0)).get<S::SessionCreated>().session.id;
  }

  static const S& message_of(const Delivery& delivery) { return std::get<S>(delivery.message); }
  static std::string payload_of(const Delivery& delivery) {
    const auto frame = frames::decode_binary_frame(std::get<frames::Bytes>(delivery.message));
    const auto& output = std::get<frames::OutputFrame>(*frame);
    return {output.payload.begin(), output.payload.end()};
  }

  SessionStore sessions;
  std::set<json::Uuid> attached;
};

TEST_F(SessionReplies, RequestsNamingAMissingSessionGetAnError) {
  const std::vector<C> requests = {
      C{C::KillSession{kMissing}},
      C{C::TagSession{kMissing, {"a"}}},
      C{C::RenameSession{kMissing, "x"}},
      C{C::ExportSession{kMissing}},
      C{C::Attach{kMissing}},
      C{C::Detach{kMissing}},
      C{C::SendInput{kMissing, "hi", {}}},
      C{C::SendPtyInput{kMissing, {'h'}, {}}},
  };
  for (const C& request : requests) {
    SCOPED_TRACE(write_client_message_json(request));
    auto answer = ask(request);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->deliveries.size(), 1u);
    EXPECT_EQ(answer->deliveries[0].audience, Audience::requester);
    EXPECT_EQ(message_of(answer->deliveries[0]),
              (S{S::Error{"session 6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59 not found"}}));
    EXPECT_FALSE(answer->ended.has_value());
  }
  EXPECT_FALSE(ask(C{C::Keepalive{}}).has_value());
}

TEST_F(SessionReplies, APromptIsATurnThatEndsForItsSender) {
  const json::Uuid id = create();
  auto answer = ask(C{C::SendInput{id, "echo hi", {}}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->deliveries.size(), 2u);
  const Delivery& output = answer->deliveries[0];
  EXPECT_EQ(output.audience, Audience::watchers_and_requester);
  EXPECT_EQ(output.session, id);
  EXPECT_EQ(payload_of(output), "echo hi");
  const Delivery& done = answer->deliveries[1];
  EXPECT_EQ(done.audience, Audience::requester);
  EXPECT_EQ(message_of(done), (S{S::SessionCompleted{id, 0}}));

  // Terminal input is output for the watchers only, and no turn.
  auto typed = ask(C{C::SendPtyInput{id, {'l', 's'}, {}}});
  ASSERT_TRUE(typed.has_value());
  ASSERT_EQ(typed->deliveries.size(), 1u);
  EXPECT_EQ(typed->deliveries[0].audience, Audience::watchers);
  EXPECT_EQ(payload_of(typed->deliveries[0]), "ls");
}

TEST_F(SessionReplies, AttachSendsTheOutputSoFarOnlyWhenThereIsSome) {
  const json::Uuid id = create();
  auto fresh = ask(C{C::Attach{id}});
  ASSERT_TRUE(fresh.has_value());
  ASSERT_EQ(fresh->deliveries.size(), 1u);
  EXPECT_EQ(message_of(fresh->deliveries[0]), (S{S::Attached{id}}));
  EXPECT_EQ(sessions.find(id)->attached_clients, 1u);

  ask(C{C::SendInput{id, "one;", {}}});
  ask(C{C::SendInput{id, "two", {}}});
  auto again = ask(C{C::Attach{id}});
  ASSERT_EQ(again->deliveries.size(), 2u);
  EXPECT_EQ(payload_of(again->deliveries[1]), "one;two");
  EXPECT_EQ(sessions.find(id)->attached_clients, 1u);  // the same connection counts once
}

TEST_F(SessionReplies, KillEndsTheStreamsOfTheSessionsWatchers) {
  const json::Uuid id = create();
  auto answer = ask(C{C::KillSession{id}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->deliveries.size(), 2u);
  EXPECT_EQ(message_of(answer->deliveries[0]), (S{S::SessionKilled{id}}));
  EXPECT_EQ(answer->deliveries[1].audience, Audience::watchers);
  EXPECT_EQ(message_of(answer->deliveries[1]), (S{S::SessionCompleted{id, std::nullopt}}));
  EXPECT_EQ(answer->ended, id);
  EXPECT_TRUE(sessions.list().empty());
}

TEST_F(SessionReplies, ExportGivesTheOutputSoFarAsText) {
  const json::Uuid id = create();
  ask(C{C::SendInput{id, "first\r\n", {}}});
  ask(C{C::SendInput{id, "second", {}}});
  auto exported = ask(C{C::ExportSession{id}});
  ASSERT_TRUE(exported.has_value());
  const std::string id_text = json::to_string(id);
  EXPECT_EQ(message_of(exported->deliveries.at(0)),
            (S{S::SessionExport{id, "session-" + id_text + ".txt", "first\r\nsecond"}}));

  // Terminal bytes that are no text cannot travel as a transcript.
  ask(C{C::SendPtyInput{id, {0xff}, {}}});
  auto refused = ask(C{C::ExportSession{id}});
  EXPECT_EQ(message_of(refused->deliveries.at(0)),
            (S{S::Error{"the output of session " + id_text + " is not UTF-8 text"}}));
}

TEST_F(SessionReplies, TheOutputKeptDropsWholeCharactersOnly) {
  const json::Uuid id = create();
  // One byte, then three-byte characters: the limit falls on the last byte of the first one.
  std::string text = "x";
  for (std::size_t i = 0; i < (kScrollbackLimit + 2) / 3; ++i) text += "\xe2\x82\xac";
  ASSERT_EQ(text.size() - kScrollbackLimit, 3u);
  ask(C{C::SendInput{id, text, {}}});
  auto exported = ask(C{C::ExportSession{id}});
  const auto& transcript = message_of(exported->deliveries.at(0)).get<S::SessionExport>().content;
  EXPECT_EQ(transcript, text.substr(4));
}

TEST_F(SessionReplies, OpenTerminalStartsAPlainTerminalSession) {
  C::OpenTerminal request{};
  request.working_dir = "/srv";
  request.command = "bash";
  request.args = std::vector<std::string>{"-l"};
  request.name = "ops";
  auto answer = ask(C{request});
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->deliveries.size(), 1u);
  EXPECT_EQ(answer->deliveries[0].audience, Audience::requester);
  const proto::SessionInfo& opened =
      message_of(answer->deliveries[0]).get<S::TerminalOpened>().session;
  EXPECT_EQ(opened.mode, proto::SessionMode::Pty);
  EXPECT_EQ(opened.working_dir, "/srv");
  EXPECT_EQ(opened.name, "ops");
  EXPECT_EQ(opened.command, "bash");
  const auto* shell = std::get_if<proto::TerminalKind::Shell>(&opened.kind.value);
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->command, "bash");
  EXPECT_EQ(shell->args, std::vector<std::string>{"-l"});
  // It is a session like any other: listed, attachable, and ended by kill.
  ASSERT_EQ(sessions.list().size(), 1u);
  EXPECT_EQ(sessions.list()[0], opened);
  EXPECT_TRUE(ask(C{C::Attach{opened.id}}).has_value());
  EXPECT_TRUE(attached.contains(opened.id));
}

TEST_F(SessionReplies, AdoptTakesOverARunningProcess) {
  C::AdoptSession own{static_cast<std::uint32_t>(::getpid()), "mine", std::nullopt};
  auto adopted = ask(C{own});
  ASSERT_TRUE(adopted.has_value());
  const auto& session = message_of(adopted->deliveries.at(0)).get<S::SessionCreated>().session;
  EXPECT_EQ(session.mode, proto::SessionMode::Adopted);
  EXPECT_EQ(session.adopted_pid, own.pid);
  EXPECT_EQ(session.name, "mine");
  EXPECT_EQ(session.working_dir, std::filesystem::current_path().string());

  own.working_dir = ".";
  auto as_given = ask(C{own});
  EXPECT_EQ(message_of(as_given->deliveries.at(0)).get<S::SessionCreated>().session.working_dir,
            ".");

  auto gone = ask(C{C::AdoptSession{4294967295u, std::nullopt, std::nullopt}});
  EXPECT_EQ(message_of(gone->deliveries.at(0)), (S{S::Error{"no process with id 4294967295"}}));
  EXPECT_EQ(sessions.list().size(), 2u);
}

}  // namespace
}  // namespace korvel::testnode
