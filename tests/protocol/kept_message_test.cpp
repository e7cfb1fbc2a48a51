// Reading message after message into one kept message: a payload of the type held before is
// given its defaults where it is, and a box kept from a payload held on the heap serves the next
// one of any type. Whatever the message read before held, what the next one leaves out must be
// its default, as in a message read on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/messages.h"
#include "testschema/messages.h"

namespace korvel {
namespace {

struct Pair {
  const char* what;
  std::string first;
  std::string second;  // of the first's type, leaving out what the first sets
};

const std::string kId = R"("8bc08311-7eb8-6c57-a811-00a16ea330a1")";

// A session with every field set, long strings (not in their short room) and an escape.
std::string full_session(const std::string& kind) {
  return R"({"id":)" + kId +
         R"(,"name":"a session name longer than its room","mode":"sdk",)"
         R"("working_dir":"/home/dev/projects/a-longer-working-directory","model":"model-large",)"
         R"("created_at":"2026-12-01T10:30:00Z","last_active":"2026-12-17T09:12:45.123Z",)"
         R"("attached_clients":3,"adopted_pid":77,"project_id":)" +
         kId +
         R"(,"run_as_user":"a user name longer than its room","command":"agent --resume --all",)"
         R"("node_id":)" +
         kId + R"(,"kind":)" + kind + R"(,"provider":"codex","hidden":true,"team_id":)" + kId +
         R"(,"is_team_leader":true,"project_root":"/home/dev/projects/a-longer-root",)"
         R"("tags":["backend","a tag longer than its short room"],)"
         R"("dev_server":{"port":8080,"bound_host":"0.0.0.0","urls":[{"kind":"lan","url":"http://h:8080"}]},)"
         R"("claimed_by":"someone who claimed it","claim_id":"a claim id longer than its room",)"
         R"("claim_holder":{"device":"laptop","team_shared":true},"owner":{"user":"dev"},)"
         R"("pty_cols":120,"pty_rows":40,"terminal_title":"repo — build \"été\"\n",)"
         R"("agent_working":true,"agent_done":true,"agent_running":true,"awaiting_input":true,)"
         R"("attention_reason":"a reason longer than its room","attention_prompt":"Allow?",)"
         R"("subagents":[{"tool_use_id":"t1","name":"helper","background":true,"status":"idle"}],)"
         R"("progress":{"state":"paused","percent":40},)"
         R"("stall":{"input_at":"2026-12-01T10:30:00Z","detected_at":"2026-12-01T10:31:00Z",)"
         R"("unanswered_inputs":2,"processes":[{"pid":9,"name":"node"}]},"layout_slot":)" +
         kId + "}";
}

// The same session with its required fields alone.
std::string bare_session() {
  return R"({"id":)" + kId +
         R"(,"mode":"pty","working_dir":"/w",)"
         R"("created_at":"2026-12-01T10:30:00Z","last_active":"2026-12-01T10:30:00Z",)"
         R"("attached_clients":0})";
}

const std::string kShell =
    R"({"type":"shell","command":"a long shell command","args":["-l","--x"]})";

std::vector<Pair> protocol_pairs() {
  const std::string updated = R"({"type":"session_updated","session":)";
  return {
      {"a session held on the heap, two records deep", updated + full_session(kShell) + "}",
       updated + bare_session() + "}"},
      {"a session whose terminal kind changes", updated + full_session(kShell) + "}",
       updated + full_session(R"({"type":"claude"})") + "}"},
      {"a list of sessions",
       R"({"type":"session_list","sessions":[)" + full_session(kShell) + "," +
           full_session(kShell) + "]}",
       R"({"type":"session_list","sessions":[)" + bare_session() + "]}"},
      {"options held on the heap",
       R"({"type":"auth_result","success":true,"message":"a message longer than its room",)"
       R"("daemon_version":"1.4.2","platform":"linux","cluster_token":"t0k3n",)"
       R"("node_name":"node-0","build_date":"2026-12-01","connection_id":"c1"})",
       R"({"type":"auth_result","success":false})"},
      {"defaults held in place",
       R"({"type":"worker_result_received","team_id":)" + kId + R"(,"worker_session_id":)" + kId +
           R"(,"success":true,"result":"a result longer than its room",)"
           R"("reported_via":"stop_hook_fallback","reported_count":2,"total_workers":3})",
       R"({"type":"worker_result_received","team_id":)" + kId + R"(,"worker_session_id":)" + kId +
           R"(,"reported_count":0,"total_workers":1})"},
      {"a number's default", R"({"type":"output","session_id":)" + kId + R"(,"seq":9,"data":"x"})",
       R"({"type":"output","session_id":)" + kId + R"(,"data":""})"},
  };
}

std::vector<Pair> test_schema_pairs() {
  const std::string id = R"("id":"00000000-0000-0000-0000-000000000001")";
  return {
      {"a record held on the heap",
       R"({"type":"state",)" + id +
           R"(,"title":"a title longer than its room","path":"/home/dev/a-longer-path",)"
           R"("tags":["backend","a tag longer than its room"],"note":"a note","count":7})",
       R"({"type":"state",)" + id + R"(,"title":"","path":"/"})"},
      {"an enum with data in place",
       R"({"type":"result","success":true,"shape":{"kind":"group","shapes":[{"kind":"dot"}]}})",
       R"({"type":"result","success":false})"},
  };
}

// Reads each pair's first message, then its second, into one message on the road that reads
// straight from the text (the one that keeps the payload): it must hold what reading the second
// alone does.
template <class Message, class Streamed, class Fresh, class Write>
void expect_second_alone(const std::vector<Pair>& pairs, Streamed streamed, Fresh fresh,
                         Write write) {
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    Message held;
    ASSERT_TRUE(streamed(held, p.first));
    ASSERT_TRUE(streamed(held, p.second));
    const auto alone = fresh(p.second);
    ASSERT_TRUE(alone);
    EXPECT_EQ(held, *alone);
    EXPECT_EQ(write(held), write(*alone));
  }
}

TEST(KeptMessage, WhatTheNextMessageLeavesOutIsItsDefault) {
  expect_second_alone<ServerMessage>(
      protocol_pairs(),
      [](ServerMessage& m, const std::string& t) { return read_server_message_streaming(m, t); },
      [](const std::string& t) { return read_server_message(t); },
      [](const ServerMessage& m) { return write_server_message_json(m); });
  expect_second_alone<testschema::ServerMessage>(
      test_schema_pairs(),
      [](testschema::ServerMessage& m, const std::string& t) {
        return testschema::read_server_message_streaming(m, t);
      },
      [](const std::string& t) { return testschema::read_server_message(t); },
      [](const testschema::ServerMessage& m) { return testschema::write_server_message_json(m); });
}

// Messages of changing types, held in place and on the heap, larger and smaller, through the
// entry point a connection reads its stream with.
TEST(KeptMessage, EachMessageReadsAsItWouldAlone) {
  std::vector<std::string> texts;
  for (const Pair& p : protocol_pairs()) texts.push_back(p.first);
  for (const Pair& p : protocol_pairs()) {
    texts.push_back(R"({"type":"keepalive_ack"})");
    texts.push_back(p.second);
  }
  texts.push_back(R"({"type": "some_future_message", "payload": {"a": [1, 2, 3]}})");
  texts.push_back(protocol_pairs()[0].first);
  json::BufferedDoc doc;
  ServerMessage held;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto into = read_server_message(text, doc, held);
    ASSERT_TRUE(into) << into.error().to_string();
    const auto alone = read_server_message(text);
    ASSERT_TRUE(alone);
    EXPECT_EQ(held, *alone);
  }
}

// A box kept from a payload held on the heap is what the next such payload is read into: a
// stream that alternates such payloads with small ones allocates no box after the first.
TEST(KeptMessage, APayloadOnTheHeapTakesTheBoxKept) {
  const std::string auth = protocol_pairs()[3].first;
  ServerMessage held;
  ASSERT_TRUE(read_server_message_streaming(held, auth));
  const void* box = held.get_if<ServerMessage::AuthResult>();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(read_server_message_streaming(held, R"({"type":"keepalive_ack"})"));
  ASSERT_TRUE(read_server_message_streaming(held, auth));
  EXPECT_EQ(held.get_if<ServerMessage::AuthResult>(), box);
}

}  // namespace
}  // namespace korvel
