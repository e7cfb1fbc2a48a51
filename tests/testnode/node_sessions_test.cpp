#include "testnode/node.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result_try.h"
#include "protocol/cluster.h"
#include "protocol/connection.h"
#include "protocol/frames.h"
#include "protocol/messages.h"
#include "protocol/node_admin.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"
#include "tests/testnode/node_client.h"

namespace korvel::testnode {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace test_client;
using proto::ClientMessage;
using proto::ServerMessage;

std::string text_of(const frames::Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A terminal opened over the wire is a session like the others: listed, attachable, and its
// input comes back as its output.
TEST(TestNode, OpensATerminalOverTheWire) {
  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), config_with());
  ASSERT_TRUE(node.ok()) << node.error().full_text();

  struct Seen {
    proto::SessionInfo opened;
    std::vector<proto::SessionInfo> listed;
    frames::OutputFrame echo;
  };
  auto seen = run(io, [&]() -> asio::awaitable<Result<Seen>> {
    Seen s;
    CO_TRY(client, dial_and_auth(node->port()));
    ClientMessage::OpenTerminal open{};
    open.working_dir = "C:\\work";
    open.command = "pwsh";
    const ClientMessage open_request{open};
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto opened, as<ServerMessage::TerminalOpened>(co_await client->ask(open_request)));
    s.opened = opened.session;
    const ClientMessage attach{ClientMessage::Attach{s.opened.id}};
    KORVEL_CO_TRY(as<ServerMessage::Attached>(co_await client->ask(attach)));
    const ClientMessage input{ClientMessage::SendPtyInput{s.opened.id, {'d', 'i', 'r', '\r'}, {}}};
    KORVEL_CO_TRY(co_await client->send(input));
    CO_TRY(echo, client->next_output());
    s.echo = *echo;
    const ClientMessage list{ClientMessage::ListSessions{}};
    KORVEL_CO_ASSIGN_OR_RETURN(auto listed,
                               as<ServerMessage::SessionList>(co_await client->ask(list)));
    s.listed = listed.sessions;
    co_return s;
  }());
  ASSERT_TRUE(seen.has_value());
  ASSERT_TRUE(seen->ok()) << seen->error().full_text();
  const Seen& s = **seen;
  EXPECT_EQ(s.opened.mode, proto::SessionMode::Pty);
  EXPECT_EQ(s.opened.working_dir, "C:\\work");
  EXPECT_EQ(s.opened.command, "pwsh");
  EXPECT_EQ(s.echo.session_id, s.opened.id.bytes);
  EXPECT_EQ(text_of(s.echo.payload), "dir\r");
  ASSERT_EQ(s.listed.size(), 1u);
  EXPECT_EQ(s.listed[0].id, s.opened.id);
  EXPECT_EQ(s.listed[0].attached_clients, 1u);
}

TEST(TestNode, SessionsLiveInMemoryAndEchoInputToAttachedClients) {
  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), config_with());
  ASSERT_TRUE(node.ok()) << node.error().full_text();

  struct Seen {
    proto::SessionInfo created;
    std::vector<proto::SessionInfo> listed;
    frames::OutputFrame early_echo, a_scrollback, b_scrollback, a_echo, b_echo, a_frame_echo;
    ServerMessage early_done;
    ServerMessage::SessionTagsUpdated tagged;
    proto::SessionInfo renamed;
    std::vector<proto::SessionInfo> listed_attached;
    ServerMessage detached, killed, killed_again, unsupported;
    std::vector<proto::SessionInfo> listed_after_kill;
  };
  auto seen = run(io, [&]() -> asio::awaitable<Result<Seen>> {
    Seen s;
    CO_TRY(a, dial_and_auth(node->port()));
    CO_TRY(b, dial_and_auth(node->port()));

    ClientMessage::NewSession create{};
    create.working_dir = "C:\\work";
    create.mode = proto::SessionMode::Pty;
    create.name = "first";
    create.provider = proto::AgentProvider::Codex;
    create.tags = {"t1"};
    const ClientMessage create_request{create};
    KORVEL_CO_ASSIGN_OR_RETURN(auto created,
                               as<ServerMessage::SessionCreated>(co_await a->ask(create_request)));
    s.created = created.session;
    const json::Uuid id = s.created.id;

    // Chunked requests are rebuilt by the node like any client's.
    const std::string list = R"({"type":"list_sessions"})";
    const std::vector<frames::Bytes> chunks =
        frames::split_into_chunk_frames(9, frames::bytes_of(list), 4);
    for (const auto& frame : chunks) {
      KORVEL_CO_TRY(co_await a->send_binary(frame));
    }
    KORVEL_CO_ASSIGN_OR_RETURN(auto listed,
                               as<ServerMessage::SessionList>(co_await a->next_message()));
    s.listed = listed.sessions;

    // A prompt before anyone attaches is a turn whose output only its sender sees, and is kept
    // for later.
    const ClientMessage early{ClientMessage::SendInput{id, "early;", {}}};
    if (auto sent = co_await a->send(early); !sent) {
      co_return sent.error();
    }
    CO_TRY(early_echo, a->next_output());
    s.early_echo = *early_echo;
    CO_TRY(early_done, a->next_message());
    s.early_done = *early_done;
    const std::array<Client*, 2> clients = {&*a, &*b};
    const ClientMessage attach{ClientMessage::Attach{id}};
    for (Client* client : clients) {
      KORVEL_CO_TRY(as<ServerMessage::Attached>(co_await client->ask(attach)));
      CO_TRY(scrollback, client->next_output());
      (client == &*a ? s.a_scrollback : s.b_scrollback) = *scrollback;
    }

    const std::vector<std::uint8_t> pty_input = {'h', 'i', 0xff};
    const ClientMessage pty_request{ClientMessage::SendPtyInput{id, pty_input, {}}};
    if (auto sent = co_await b->send(pty_request); !sent) {
      co_return sent.error();
    }
    CO_TRY(a_echo, a->next_output());
    CO_TRY(b_echo, b->next_output());
    s.a_echo = *a_echo;
    s.b_echo = *b_echo;

    const frames::Bytes input_frame = frames::build_input_frame(id.bytes, frames::bytes_of("\r"));
    if (auto sent = co_await b->send_binary(input_frame); !sent) {
      co_return sent.error();
    }
    CO_TRY(a_frame_echo, a->next_output());
    s.a_frame_echo = *a_frame_echo;

    const ClientMessage tag{ClientMessage::TagSession{id, {"x", "y"}}};
    KORVEL_CO_ASSIGN_OR_RETURN(auto tagged,
                               as<ServerMessage::SessionTagsUpdated>(co_await a->ask(tag)));
    s.tagged = tagged;
    const ClientMessage rename{ClientMessage::RenameSession{id, "second"}};
    KORVEL_CO_ASSIGN_OR_RETURN(auto renamed,
                               as<ServerMessage::SessionUpdated>(co_await a->ask(rename)));
    s.renamed = renamed.session;
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto listed_attached,
        as<ServerMessage::SessionList>(co_await a->ask_text(R"({"type":"list_sessions"})")));
    s.listed_attached = listed_attached.sessions;

    const ClientMessage detach{ClientMessage::Detach{id}};
    const ClientMessage kill{ClientMessage::KillSession{id}};
    CO_TRY(detached, a->ask(detach));
    s.detached = *detached;
    CO_TRY(killed, a->ask(kill));
    s.killed = *killed;
    CO_TRY(killed_again, a->ask(kill));
    s.killed_again = *killed_again;
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto after,
        as<ServerMessage::SessionList>(co_await a->ask_text(R"({"type":"list_sessions"})")));
    s.listed_after_kill = after.sessions;
    CO_TRY(unsupported, a->ask_text(R"({"type":"list_teams","request_id":"q"})"));
    s.unsupported = *unsupported;
    co_return s;
  }());
  ASSERT_TRUE(seen.has_value());
  ASSERT_TRUE(seen->ok()) << seen->error().full_text();
  const Seen& s = **seen;

  EXPECT_EQ(s.created.name, "first");
  EXPECT_EQ(s.created.working_dir, "C:\\work");
  EXPECT_EQ(s.created.mode, proto::SessionMode::Pty);
  EXPECT_EQ(s.created.provider, proto::AgentProvider::Codex);
  EXPECT_EQ(s.created.tags, std::vector<std::string>{"t1"});
  EXPECT_EQ(s.created.kind, (proto::TerminalKind{proto::TerminalKind::Shell{"cmd.exe", {}}}));
  EXPECT_EQ(s.created.attached_clients, 0u);
  EXPECT_EQ(s.listed, std::vector<proto::SessionInfo>{s.created});

  const json::Uuid id = s.created.id;
  EXPECT_EQ(s.early_echo.seq, 1u);
  EXPECT_EQ(text_of(s.early_echo.payload), "early;");
  EXPECT_EQ(s.early_done, (ServerMessage{ServerMessage::SessionCompleted{id, 0}}));
  for (const frames::OutputFrame* scrollback : {&s.a_scrollback, &s.b_scrollback}) {
    EXPECT_EQ(scrollback->session_id, id.bytes);
    EXPECT_EQ(scrollback->seq, 1u);
    EXPECT_EQ(text_of(scrollback->payload), "early;");
  }
  for (const frames::OutputFrame* echo : {&s.a_echo, &s.b_echo}) {
    EXPECT_EQ(echo->session_id, id.bytes);
    EXPECT_EQ(echo->seq, 2u);
    EXPECT_EQ(text_of(echo->payload), "hi\xff");
  }
  EXPECT_EQ(s.a_frame_echo.seq, 3u);
  EXPECT_EQ(text_of(s.a_frame_echo.payload), "\r");

  EXPECT_EQ(s.tagged, (ServerMessage::SessionTagsUpdated{id, {"x", "y"}}));
  EXPECT_EQ(s.renamed.name, "second");
  EXPECT_EQ(s.renamed.tags, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(s.listed_attached.size(), 1u);
  EXPECT_EQ(s.listed_attached[0].attached_clients, 2u);
  EXPECT_EQ(s.detached, ServerMessage{ServerMessage::Detached{id}});
  EXPECT_EQ(s.killed, ServerMessage{ServerMessage::SessionKilled{id}});
  EXPECT_EQ(s.killed_again,
            ServerMessage{ServerMessage::Error{"session " + json::to_string(id) + " not found"}});
  EXPECT_TRUE(s.listed_after_kill.empty());
  EXPECT_EQ(s.unsupported, (ServerMessage{ServerMessage::UnsupportedRequest{
                               "list_teams", "list_teams is not supported by the test node"}}));
}

TEST(TestNode, PromptsAndKillsReachTheSenderAndTheWatchers) {
  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), config_with());
  ASSERT_TRUE(node.ok()) << node.error().full_text();

  struct Seen {
    json::Uuid id;
    frames::OutputFrame sender_output, watcher_output;
    ServerMessage sender_done, watcher_next, killed, watcher_end;
  };
  auto seen = run(io, [&]() -> asio::awaitable<Result<Seen>> {
    Seen s;
    CO_TRY(sender, dial_and_auth(node->port()));
    CO_TRY(watcher, dial_and_auth(node->port()));
    ClientMessage::NewSession create{};
    create.working_dir = "/work";
    const ClientMessage create_request{create};
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto created, as<ServerMessage::SessionCreated>(co_await sender->ask(create_request)));
    s.id = created.session.id;
    const ClientMessage attach{ClientMessage::Attach{s.id}};
    CO_TRY(attached, watcher->ask(attach));

    const ClientMessage prompt{ClientMessage::SendInput{s.id, "hi", {}}};
    KORVEL_CO_TRY(co_await sender->send(prompt));
    CO_TRY(sender_output, sender->next_output());
    CO_TRY(sender_done, sender->next_message());
    CO_TRY(watcher_output, watcher->next_output());
    s.sender_output = *sender_output;
    s.sender_done = *sender_done;
    s.watcher_output = *watcher_output;
    // The turn's end is the sender's alone: the watcher's next message is the keep-alive answer.
    const ClientMessage keepalive{ClientMessage::Keepalive{}};
    CO_TRY(watcher_next, watcher->ask(keepalive));
    s.watcher_next = *watcher_next;

    const ClientMessage kill{ClientMessage::KillSession{s.id}};
    CO_TRY(killed, sender->ask(kill));
    CO_TRY(watcher_end, watcher->next_message());
    s.killed = *killed;
    s.watcher_end = *watcher_end;
    co_return s;
  }());
  ASSERT_TRUE(seen.has_value());
  ASSERT_TRUE(seen->ok()) << seen->error().full_text();
  const Seen& s = **seen;
  for (const frames::OutputFrame* output : {&s.sender_output, &s.watcher_output}) {
    EXPECT_EQ(output->seq, 1u);
    EXPECT_EQ(text_of(output->payload), "hi");
  }
  EXPECT_EQ(s.sender_done, (ServerMessage{ServerMessage::SessionCompleted{s.id, 0}}));
  EXPECT_EQ(s.watcher_next, ServerMessage{ServerMessage::KeepaliveAck{}});
  EXPECT_EQ(s.killed, ServerMessage{ServerMessage::SessionKilled{s.id}});
  EXPECT_EQ(s.watcher_end, (ServerMessage{ServerMessage::SessionCompleted{s.id, std::nullopt}}));
}

}  // namespace
}  // namespace korvel::testnode
