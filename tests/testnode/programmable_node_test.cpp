// The stand-in node as tests program it, driven through the client's own connection layer:
// scripted sequences and choices, fill-ins, silence, the record, pushes, pings, the HTTP it
// serves, pairing and a node config file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/connect/connect.h"
#include "core/text/base64.h"
#include "identity/client_auth.h"
#include "identity/pairing.h"
#include "identity/proof_labels.h"
#include "net/dial.h"
#include "node/node_address.h"
#include "node/request.h"
#include "protocol/connection.h"
#include "protocol/frames.h"
#include "protocol/node_admin.h"
#include "release/http/http_client.h"
#include "tests/net/support.h"
#include "tests/support/child_end.h"

namespace korvel::testnode {
namespace {

namespace asio = boost::asio;
using net::testing::TempDir;

// start() passes this to the node, and connect_plain() spells the same text as its default token,
// so the two must change together.
constexpr std::string_view kToken = "node-token";

// korvel-testnode as a child process: standard input a pipe the test writes, standard output
// read for the first line, standard error kept in a file.
class Node {
 public:
  // Blocks until the child prints its first line or its output ends, so the port is known as soon
  // as the object exists. A child that exits without printing leaves port_ at 0, which start()
  // reports along with the error file.
  explicit Node(std::vector<std::string> args, const std::filesystem::path& err_file) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      // The child must keep only the copies at 0, 1 and 2. If it held on to in[1], it would be a
      // writer of its own standard input and would never see that input end.
      for (int fd : {in[0], in[1], out[0], out[1], err}) close(fd);
      std::vector<char*> argv;
      std::string program = KORVEL_TESTNODE_PROGRAM;
      argv.push_back(program.data());
      // argv holds bare pointers into program and args, which both live until execv replaces the
      // process. execv needs the null entry to find the end of the list.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
      // from the test process, which a plain exit would run and flush a second time.
      _exit(127);
    }
    close(in[0]);
    // With this end still open here, the fgets below would wait forever on a child that died
    // before printing, because the pipe would still have a writer.
    close(out[1]);
    stdin_ = in[1];
    stdout_ = fdopen(out[0], "r");
    char line[256];
    if (stdout_ != nullptr && fgets(line, sizeof line, stdout_) != nullptr) {
      first_line_ = line;
      const auto colon = first_line_.rfind(':');
      if (first_line_.starts_with("listening on ") && colon != std::string::npos) {
        port_ = static_cast<std::uint16_t>(std::stoi(first_line_.substr(colon + 1)));
      }
    }
  }
  // SIGTERM is the node's orderly stop; it must then end with status 0.
  ~Node() {
    close_stdin();
    korvel::testing::stop_and_expect_exit(pid_, 0, "korvel-testnode");
    // Closed only after the child has been stopped, so that until then its standard output still
    // has a reader.
    if (stdout_ != nullptr) fclose(stdout_);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  std::uint16_t port() const { return port_; }
  void write_line(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    // ASSERT_EQ returns from this function only, so a failed write marks the test as failed but
    // the caller goes on. The text has to go out in a single write.
    ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    // The -1 makes a second call harmless, which matters because the destructor closes again after
    // a test may have done so.
    stdin_ = -1;
  }
  // The exit status, waiting at most 10 seconds; -1 when it did not end.
  int wait_exit() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      // WNOHANG makes this a poll: 500 rounds of 20 milliseconds are the 10 seconds. A child ended
      // by a signal has no exit status and is reported as 128.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the number may be given to another process, so it is forgotten before the
        // destructor could use it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // pid_ is kept here, so the destructor still stops a child that outlasted the wait.
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
  std::string first_line_;
  // Stays 0 unless a "listening on" line was read, so 0 means the node did not come up.
  std::uint16_t port_ = 0;
};

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison in the caller.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // node is started on it. Existing content is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

// Runs one coroutine to its end on an io_context of its own and returns its result; an exception
// thrown inside comes out of get(). A lambda coroutine reaches its captures through the lambda
// object, which here lives in the caller's expression until run() returns.
template <class F>
auto run(F&& f) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::forward<F>(f)(), asio::use_future);
  // Returns as soon as no work is left, so the 60 seconds are a ceiling and not a wait.
  io.run_for(std::chrono::seconds(60));
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "hung";
  return future.get();
}

// Connects and authenticates over 127.0.0.1. The token is taken by value so that the coroutine
// owns it across its suspensions. What is written to err is dropped; callers learn of a failure
// from the Result.
asio::awaitable<Result<node::NodeConnection>> connect_plain(std::uint16_t port,
                                                            std::string token = "node-token") {
  static const node::ConnectOptions options{false, {}, std::chrono::seconds(10)};
  std::ostringstream err;
  // The address must outlive the wait, as the options do.
  const node::NodeAddress node = node::node_address("127.0.0.1", port);
  co_return co_await connect::connect_to_node(node, std::move(token), options, err);
}

std::string describe(const node::ConnectionError& e) {
  return "error: " + std::to_string(static_cast<int>(e.kind)) + " " + e.detail;
}

// The text of the next node message within five seconds, unread, or the error.
asio::awaitable<std::string> next_text(node::NodeConnection& c) {
  auto message = co_await c.next(node::Deadline::after(std::chrono::seconds(5)));
  if (!message) co_return describe(message.error());
  if (const auto* text = std::get_if<node::NodeText>(&*message)) co_return text->text;
  co_return "output";
}

class ProgrammableNode : public ::testing::Test {
 protected:
  std::filesystem::path file(const char* name) const { return dir_.path() / name; }
  std::string path(const char* name) const { return file(name).string(); }
  // Every node of a test writes to the same stderr.txt, and each start empties it, so
  // stderr_text() is best read before another node is started.
  std::unique_ptr<Node> start(std::vector<std::string> args) {
    // Port 0 lets the system pick a free port, which Node reads back from the first line. Tests
    // can therefore run side by side without agreeing on numbers.
    args.insert(args.begin(), {"--port", "0"});
    // A config file brings its own token, so the usual one is added only when no --config is
    // given.
    if (std::find(args.begin(), args.end(), "--config") == args.end()) {
      args.insert(args.begin(), {"--token", std::string(kToken)});
    }
    auto node = std::make_unique<Node>(std::move(args), file("stderr.txt"));
    EXPECT_NE(node->port(), 0) << read_file(file("stderr.txt"));
    return node;
  }
  std::string stderr_text() const { return read_file(file("stderr.txt")); }

  // Nodes are locals of the test bodies, so they are stopped before this directory member is
  // destroyed.
  TempDir dir_;
};

TEST_F(ProgrammableNode, SequencesWhenEntriesPlaceholdersAndTheRecord) {
  // Three forms of answer are covered. A sequence moves on one reply list per call, a list with
  // "when" takes the first entry that fits and falls through to the one without a condition, and a
  // plain list always answers the same. A placeholder that fills a whole string is replaced by the
  // request's JSON value, not by its text.
  write_file(file("fixture.json"), R"({
    "get_thing": {"sequence": [[{"type": "thing", "n": 1, "request_id": null}],
                               [{"type": "thing", "n": 2}],
                               [{"type": "thing", "n": 3}, {"type": "thing", "n": "3b"}]]},
    "kill_session": [
      {"when": {"session_id": "6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59"},
       "replies": [{"type": "session_killed", "session_id": "{{request.session_id}}"}]},
      {"replies": [{"type": "error", "message": "no such session"}]}
    ],
    "echo": [{"type": "echoed", "settings": "{{request.settings}}", "n": "{{request.n}}"}]
  })");
  auto node = start({"--fixture", path("fixture.json"), "--record", path("record.jsonl")});
  const std::vector<std::string> requests = {
      R"({"type":"get_thing","request_id":"r1"})",
      R"({"type":"get_thing"})",
      R"({"type":"get_thing"})",
      R"({"type":"get_thing"})",
      R"({"type":"kill_session","session_id":"00000000-0000-4000-8000-000000000001"})",
      R"({"type":"kill_session","session_id":"6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59"})",
      R"({"type":"echo","settings":{"theme":"dark","sizes":[1,2]},"n":null})",
  };
  // Seven requests give nine answers (1+1+2+2+1+1+1). The null request_id is filled from the
  // request as "r1", while an entry without that key gets none. Fixture text keeps its own
  // spacing, but the echoed settings come back compact with their keys sorted, so "sizes" precedes
  // "theme".
  const std::vector<std::string> expected = {
      R"({"type": "thing", "n": 1, "request_id": "r1"})",
      R"({"type": "thing", "n": 2})",
      R"({"type": "thing", "n": 3})",
      R"({"type": "thing", "n": "3b"})",
      R"({"type": "thing", "n": 3})",
      R"({"type": "thing", "n": "3b"})",
      R"({"type": "error", "message": "no such session"})",
      R"({"type": "session_killed", "session_id": "6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59"})",
      R"({"type": "echoed", "settings": {"sizes":[1,2],"theme":"dark"}, "n": null})",
  };
  const frames::Bytes input =
      frames::build_input_frame(json::Uuid{}.bytes, frames::bytes_of("ls\r"));
  const std::string chunked = R"({"type":"echo","settings":"in pieces","n":7})";
  const auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> texts;
    auto c = co_await connect_plain(node->port());
    if (!c) co_return std::vector<std::string>{c.error().full_text()};
    for (const auto& request : requests) {
      co_await c->send_text(request);
      // The third call of get_thing answers twice, and so does the fourth (the last repeats).
      const int answers = (&request == &requests[2] || &request == &requests[3]) ? 2 : 1;
      for (int i = 0; i < answers; ++i) texts.push_back(co_await next_text(*c));
    }
    // The input frame gets no reply, so nothing is read for it; an answer here would take the
    // place of the echo expected below.
    co_await c->socket().send_binary(input);
    // The message travels as several binary frames and is answered once, after the node has joined
    // them, hence the single read that follows.
    for (const auto& piece : frames::split_into_chunk_frames(9, frames::bytes_of(chunked), 10)) {
      co_await c->socket().send_binary(piece);
    }
    texts.push_back(co_await next_text(*c));
    co_return texts;
  });
  // The size is settled before anything is indexed. When the connection failed, got holds just the
  // error text, and front() prints it.
  ASSERT_EQ(got.size(), expected.size() + 1) << got.front();
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
  EXPECT_EQ(got.back(), R"({"type": "echoed", "settings": "in pieces", "n": 7})");

  // Everything after auth, as sent: the input frame as base64, the chunked message once whole.
  std::string record;
  for (const auto& request : requests) record += request + "\n";
  record += R"({"binary":")" + base64_encode(input) + "\"}\n";
  record += chunked + "\n";
  // Read while the node is still running, so this also requires a message to be in the file by the
  // time its reply arrives.
  EXPECT_EQ(read_file(file("record.jsonl")), record);
}

TEST_F(ProgrammableNode, NoReplyLeavesTheClientToItsOwnDeadline) {
  write_file(file("fixture.json"), R"({"list_sessions": {"no_reply": true}})");
  auto node = start({"--fixture", path("fixture.json"), "--record", path("record.jsonl")});
  const std::string text = run([&]() -> asio::awaitable<std::string> {
    auto c = co_await connect_plain(node->port());
    if (!c) co_return c.error().full_text();
    co_await c->send_text(R"({"type":"list_sessions"})");
    std::ostringstream err;
    // Any message at all would count as an answer, so the timeout below proves that the node sent
    // nothing.
    const node::Accepts anything = [](const ServerMessage&) { return true; };
    auto reply = co_await node::ask_node(*c, nullptr, anything, &err,
                                         std::chrono::milliseconds(300), node::NodeErrors::answer);
    co_return reply ? "answered" : reply.error().full_text();
  });
  EXPECT_EQ(text, "the node did not answer within 300 milliseconds");
  // Shows that the request did arrive, so the silence was the node's choice and not a lost
  // message.
  EXPECT_EQ(read_file(file("record.jsonl")), "{\"type\":\"list_sessions\"}\n");
}

TEST_F(ProgrammableNode, PushesReachEveryAuthenticatedConnectionInOrder) {
  auto node = start({"--push-stdin"});
  const auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
    // Both connections have to be authenticated before the first line is written, since each is
    // expected to receive every push.
    auto a = co_await connect_plain(node->port());
    auto b = co_await connect_plain(node->port());
    if (!a || !b) co_return std::vector<std::string>{"connect failed"};
    // A push has no request behind it, so its placeholder becomes null, and the client parses that
    // as an absent "lines".
    node->write_line(R"({"type":"app_log_request","lines":"{{request.x}}",)"
                     R"("request_id":"6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59"})");
    node->write_line("{not a line the node can read");
    node->write_line(R"({"raw_text": "after the bad line"})");
    std::vector<std::string> texts;
    // A node-initiated request, read by the client as the message it is.
    auto request = co_await a->receive(node::Deadline::after(std::chrono::seconds(5)));
    const auto* logs = request ? request->message.get_if<ServerMessage::AppLogRequest>() : nullptr;
    texts.push_back(logs != nullptr && !logs->lines ? request->text : "not an app_log_request");
    texts.push_back(co_await next_text(*a));
    texts.push_back(co_await next_text(*b));
    texts.push_back(co_await next_text(*b));
    // Sent last because it ends the connections; b then reads an error in place of a text.
    node->write_line(R"({"close": true})");
    texts.push_back(co_await next_text(*b));
    co_return texts;
  });
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], R"({"type":"app_log_request","lines":null,)"
                    R"("request_id":"6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59"})");
  EXPECT_EQ(got[1], "after the bad line");
  EXPECT_EQ(got[2], got[0]);
  EXPECT_EQ(got[3], got[1]);
  EXPECT_EQ(got[4].rfind("error: ", 0), 0u) << got[4];
  EXPECT_NE(stderr_text().find("korvel-testnode: push line 2: "), std::string::npos)
      << stderr_text();
}

// How the connection ended, as the client's socket saw it.
asio::awaitable<std::string> ending(node::NodeConnection& c) {
  // Goes to the socket beneath the connection because only the socket's error tells a close frame
  // from a bare drop. A message arriving first is reported as such and fails the comparison.
  auto received =
      co_await c.socket().receive(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  if (received) co_return "a message";
  if (received.error().kind != net::WsError::Kind::closed) co_return received.error().message;
  co_return received.error().close_frame ? "close frame" : "dropped";
}

TEST_F(ProgrammableNode, CloseFormsInRepliesAndPushes) {
  write_file(file("fixture.json"), R"({"list_sessions": [{"close": true}],
    "cluster_status": [{"close": "clean"}], "list_teams": [{"close": "drop"}]})");
  auto node = start({"--fixture", path("fixture.json"), "--push-stdin"});
  // The value true depends on where it stands: as a fixture reply it sends a close frame, as a
  // push it drops the connection. "clean" and "drop" mean the same in both places.
  const struct {
    std::string request;  // sent to get a fixture's close; empty: the push is written instead
    std::string push;
    std::string ending;
  } cases[] = {
      {R"({"type":"list_sessions"})", "", "close frame"},
      {R"({"type":"cluster_status"})", "", "close frame"},
      {R"({"type":"list_teams"})", "", "dropped"},
      {"", R"({"close": true})", "dropped"},
      {"", R"({"close": "clean"})", "close frame"},
      {"", R"({"close": "drop"})", "dropped"},
  };
  for (const auto& c : cases) {
    // Each case ends its connection, so each opens a new one. The node is shared by all six and
    // has to survive every form of close.
    const std::string got = run([&]() -> asio::awaitable<std::string> {
      auto client = co_await connect_plain(node->port());
      if (!client) co_return client.error().full_text();
      if (c.request.empty()) {
        node->write_line(c.push);
      } else if (auto sent = co_await client->send_text(c.request); !sent) {
        co_return sent.error().full_text();
      }
      co_return co_await ending(*client);
    });
    EXPECT_EQ(got, c.ending) << c.request << c.push;
  }
}

TEST_F(ProgrammableNode, NoPongLeavesPingsUnanswered) {
  // The run without the flag is the control: it shows that a pong would have been counted, so the
  // 0 of the other run means something.
  for (const bool no_pong : {false, true}) {
    SCOPED_TRACE(no_pong);
    auto node = no_pong ? start({"--no-pong"}) : start({});
    const std::uint64_t pongs = run([&]() -> asio::awaitable<std::uint64_t> {
      auto c = co_await connect_plain(node->port());
      // 99 and 98 are counts that neither run expects, so a failed connection or a missing ack
      // fails the comparison and tells which it was.
      if (!c) co_return 99;
      co_await c->socket().send_ping();
      // The node reads the ping before the keepalive, so its pong (if any) comes first.
      const ClientMessage keepalive{ClientMessage::Keepalive{}};
      co_await c->send(keepalive);
      std::ostringstream err;
      const node::Accepts acked = node::holds<ServerMessage::KeepaliveAck>;
      auto ack = co_await node::ask_node(*c, nullptr, acked, &err, std::chrono::seconds(5),
                                         node::NodeErrors::answer);
      // The count is read only after the ack has arrived. A pong sent before it has been received
      // by then, so no sleep is needed.
      co_return ack ? c->socket().pongs_received() : 98;
    });
    EXPECT_EQ(pongs, no_pong ? 0u : 1u);
  }
}

http::HttpClient client(long timeout_seconds) {
  return http::HttpClient({"korvel-test", 5, timeout_seconds});
}

TEST_F(ProgrammableNode, IdentifyAnswersAsAsked) {
  auto node = start({"--report-version", "2.0.1", "--identify-body-bytes", "3000000", "--record",
                     path("record.jsonl")});
  const std::string url = "http://127.0.0.1:" + std::to_string(node->port()) + "/identify";
  auto answer = client(10).get(url);
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_EQ(answer->status, 200);
  ASSERT_EQ(answer->body.size(), 3000000u);
  const std::string json = R"({"identity":")" + std::string(64, '0') + R"(","version":"2.0.1"})";
  // The body is the JSON padded with spaces up to the requested size. It therefore still parses,
  // and the check below finds nothing but spaces after the JSON.
  EXPECT_EQ(answer->body.substr(0, json.size()), json);
  EXPECT_EQ(answer->body.find_first_not_of(' ', json.size()), std::string::npos);
  EXPECT_EQ(read_file(file("record.jsonl")), "{\"http\":\"GET /identify\"}\n");

  auto slow = start({"--identify-delay-ms", "3000", "--identify-status", "503"});
  const std::string slow_url = "http://127.0.0.1:" + std::to_string(slow->port()) + "/identify";
  // One second of patience against a three second delay must fail. The patient request that
  // follows shows that the node still serves after a client has given up.
  EXPECT_FALSE(client(1).get(slow_url).ok());
  auto late = client(10).get(slow_url);
  // A 503 is still a completed exchange, so the result is good and the status is checked
  // separately.
  ASSERT_TRUE(late) << late.error().full_text();
  EXPECT_EQ(late->status, 503);
}

// A status that takes no body is answered without one, every time: the node goes on serving.
TEST_F(ProgrammableNode, IdentifyStatusesWithoutABody) {
  for (const std::string status : {"204", "304"}) {
    // Padding is asked for on purpose: HTTP allows no body with 204 or 304, so the status has to
    // win over the requested size.
    auto node = start({"--identify-status", status, "--identify-body-bytes", "100"});
    const std::string url = "http://127.0.0.1:" + std::to_string(node->port()) + "/identify";
    for (int round = 0; round < 2; ++round) {
      auto answer = client(10).get(url);
      ASSERT_TRUE(answer) << status << ": " << answer.error().full_text();
      EXPECT_EQ(answer->status, std::stol(status));
      EXPECT_EQ(answer->body, "") << status;
    }
  }
}

TEST_F(ProgrammableNode, ClientFilesNeedTheTokenAndResumeFromARange) {
  std::string installer;
  // The repeating alphabet makes a wrong offset visible: byte 40000 is 'm' (40000 % 26 = 12), so a
  // body sent from the start would not compare equal.
  for (int i = 0; i < 100000; ++i) installer += static_cast<char>('a' + i % 26);
  write_file(file("clients/app_installer/windows-x64"), installer);
  auto node = start({"--clients-dir", path("clients")});
  const std::string base = "http://127.0.0.1:" + std::to_string(node->port()) + "/clients/";
  // The request options hold pointers to these values, so both must outlive the requests made with
  // them.
  const http::SensitiveValue bearer("Bearer " + std::string(kToken));
  const http::SensitiveValue wrong("Bearer other");

  // An open range runs to the end of the file, so 60000 of the 100000 bytes are expected, with
  // status 206.
  http::RequestOptions ranged{&bearer, {{"Range", "bytes=40000-"}}};
  auto resumed = client(10).get(base + "app_installer/windows-x64", ranged);
  ASSERT_TRUE(resumed) << resumed.error().full_text();
  EXPECT_EQ(resumed->status, 206);
  EXPECT_EQ(resumed->body, installer.substr(40000));

  http::RequestOptions whole{&bearer, {}};
  auto full = client(10).get(base + "app_installer/windows-x64", whole);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(full->body, installer);

  struct Case {
    std::string target;
    const http::SensitiveValue* authorization;
    long status;
  };
  // A missing or wrong token gets 401 even though the file exists. The %2f target decodes to
  // "../clients/app_installer/windows-x64", which leads back to the real file, so its 404 comes
  // from refusing the path and not from an absent file.
  const std::vector<Case> refused = {
      {"app_installer/windows-x64", nullptr, 401},
      {"app_installer/windows-x64", &wrong, 401},
      {"app_installer/linux-x64", &bearer, 404},
      {"..%2fclients%2fapp_installer%2fwindows-x64", &bearer, 404},
      {"app_installer/.hidden", &bearer, 404},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.target);
    http::RequestOptions options{c.authorization, {}};
    auto answer = client(10).get(base + c.target, options);
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_EQ(answer->status, c.status);
  }
  // The last valid offset is 99999, so 100000 is the first that cannot be satisfied.
  http::RequestOptions past{&bearer, {{"Range", "bytes=100000-"}}};
  auto beyond = client(10).get(base + "app_installer/windows-x64", past);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
}

// The client's side of pairing, as the desktop runs it: start, check the challenge, prove,
// check the node's proof, take the credentials and the auth result.
asio::awaitable<std::string> pair(std::uint16_t port, std::string typed) {
  net::DialTarget target;
  target.host = "127.0.0.1";
  target.port = port;
  target.time_limit = std::chrono::seconds(10);
  auto dialed = co_await net::dial_node_websocket(std::move(target));
  if (!dialed) co_return "dial: " + dialed.error().full_text();
  node::NodeConnection c(std::move(dialed->socket));
  const identity::NodeKey presented{};  // a plain connection presents no key
  // One deadline covers the whole exchange, so slow steps use up the time of the later ones.
  const auto deadline = node::Deadline::after(std::chrono::seconds(30));

  auto client_nonce = client_auth::random_nonce();
  if (!client_nonce) co_return "nonce";
  ClientMessage::PairStart start{};
  start.client_nonce = identity::encode_identity_hex(*client_nonce);
  const ClientMessage start_message{std::move(start)};
  co_await c.send(start_message);
  auto challenge_message = co_await c.receive(deadline);
  if (!challenge_message) co_return describe(challenge_message.error());
  const auto* challenge = challenge_message->message.get_if<ServerMessage::PairChallenge>();
  // A node without pairing answers with a pair_result at this point, which the test recognises by
  // the "unexpected: " text.
  if (challenge == nullptr) co_return "unexpected: " + challenge_message->text;
  auto salt = pairing::parse_pairing_salt(challenge->salt);
  if (!salt) co_return salt.error().full_text();
  auto server_nonce = pairing::parse_pairing_nonce(challenge->server_nonce);
  if (!server_nonce) co_return server_nonce.error().full_text();
  // Checked before the key is derived, so a node that asks for too few iterations never gets a
  // proof made from a cheaply guessed key.
  if (auto checked = pairing::check_pairing_iterations(challenge->iterations); !checked) {
    co_return checked.error().full_text();
  }
  // The node says which kind of secret it holds. A generated code is normalized, so case and outer
  // spaces do not matter, while a custom password goes through its own validation.
  auto canonical = challenge->kind == proto::PairingKind::Generated
                       ? client_auth::normalize_pairing_code(typed)
                       : client_auth::validate_custom_pairing_password(typed);
  if (!canonical) co_return canonical.error().full_text();
  const pairing::PairingKey key =
      pairing::derive_pairing_key(*canonical, *salt, challenge->iterations);
  ClientMessage::PairProof proof{};
  // Both nonces enter the proof, so it fits this exchange only. The client and server labels
  // differ, so the node cannot pass by sending the client's proof back.
  proof.client_proof = pairing::pairing_proof(key, proof_labels::kPairingClientProof, presented,
                                              *client_nonce, *server_nonce);
  const ClientMessage proof_message{std::move(proof)};
  co_await c.send(proof_message);

  auto result_message = co_await c.receive(deadline);
  if (!result_message) co_return describe(result_message.error());
  const auto* result = result_message->message.get_if<ServerMessage::PairResult>();
  if (result == nullptr) co_return "unexpected: " + result_message->text;
  if (!result->success) co_return "refused: " + result_message->text;
  const std::string expected = pairing::pairing_proof(key, proof_labels::kPairingServerProof,
                                                      presented, *client_nonce, *server_nonce);
  // An absent proof counts as a wrong one. The comparison takes constant time so that its duration
  // does not tell how much of the text matched.
  if (!result->server_proof ||
      !client_auth::constant_time_text_eq(*result->server_proof, expected)) {
    co_return "the node could not prove it knows the pairing secret";
  }
  // The auth_result follows the pair_result on the same connection, without a separate auth
  // message from the client.
  auto auth = co_await c.receive(deadline);
  if (!auth || !auth->message.holds<ServerMessage::AuthResult>()) co_return "no auth_result";
  // Paired means authenticated: an ordinary request is answered.
  const ClientMessage keepalive{ClientMessage::Keepalive{}};
  co_await c.send(keepalive);
  auto ack = co_await c.receive(deadline);
  if (!ack || !ack->message.holds<ServerMessage::KeepaliveAck>()) co_return "not authenticated";
  co_return "paired " + result->token.value_or("-");
}

TEST_F(ProgrammableNode, PairingWithTheCodeOrPassword) {
  auto node = start({"--pairing-code", "ABCDE-FGHJK-MNPQR-STVWX"});
  EXPECT_EQ(run([&] { return pair(node->port(), " abcde-fghjk-mnpqr-stvwx "); }),
            "paired node-token");
  // Only the last character differs from the node's code, X against Y, and the node must refuse
  // the proof.
  EXPECT_EQ(
      run([&] { return pair(node->port(), "ABCDE-FGHJK-MNPQR-STVWY"); }),
      R"(refused: {"type":"pair_result","success":false,"failure":{"kind":"invalid_proof"}})");

  // One iteration below the minimum of 600000. The client stops here by itself, so the expected
  // text is its own error and not a message from the node.
  auto weak =
      start({"--pairing-password", "a long custom password", "--pairing-iterations", "599999"});
  EXPECT_EQ(run([&] { return pair(weak->port(), "a long custom password"); }),
            "pairing challenge asks for 599999 PBKDF2 iterations, below the required 600000");

  auto none = start({});
  EXPECT_EQ(
      run([&] { return pair(none->port(), "ABCDE-FGHJK-MNPQR-STVWX"); }),
      R"(unexpected: {"type":"pair_result","success":false,"failure":{"kind":"not_enabled"}})");
}

TEST_F(ProgrammableNode, StartsFromANodeConfigFile) {
  const pairing::Salt salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Derived with the same salt and iteration count as the file states, so a client typing the
  // password arrives at the same key.
  const pairing::PairingKey verifier =
      pairing::derive_pairing_key("a long custom password", salt, 600000);
  // The token under [cluster] repeats a top-level key and must not replace it. The doubled
  // backslash puts a TOML escape into the file, which the node's reader has to accept.
  write_file(file("config.toml"),
             "# written by the installer\n"
             "bind = \"127.0.0.1\"\n"
             "port = 0\n"
             "token = \"config-token\"\n"
             "display_name = \"Office \\u00e9\"\n"
             "\n[cluster]\ntoken = \"not this one\"\n"
             "\n[pairing]\n"
             "verifier = \"" +
                 base64_encode(verifier) +
                 "\"\n"
                 "salt = \"" +
                 base64_encode(salt) +
                 "\"\n"
                 "iterations = 600000\nkind = \"custom\"\nsingle_use = false\n");
  auto node = start({"--config", path("config.toml")});
  const std::string name = run([&]() -> asio::awaitable<std::string> {
    auto c = co_await connect_plain(node->port(), "config-token");
    if (!c) co_return c.error().full_text();
    co_return "ok";
  });
  EXPECT_EQ(name, "ok");
  // The token handed out is the one from the file, which shows that pairing and plain
  // authentication share it.
  EXPECT_EQ(run([&] { return pair(node->port(), "a long custom password"); }),
            "paired config-token");
}

TEST_F(ProgrammableNode, BadInputIsNamedNotFatal) {
  write_file(file("bad.json"), "{\n  \"a\": [\n    {\"sleep_ms\": \"soon\"}\n  ]\n}\n");
  // Built directly because start() expects a port, and this node has to exit before it listens.
  Node bad({"--token", "t", "--port", "0", "--fixture", path("bad.json")}, file("stderr.txt"));
  // The wait comes before the error file is read, so the message is complete by then.
  EXPECT_EQ(bad.wait_exit(), 1);
  EXPECT_NE(stderr_text().find("bad.json: fixture: \"a\": reply 1: line 3: \"sleep_ms\" must be a "
                               "non-negative integer"),
            std::string::npos)
      << stderr_text();

  write_file(file("bad.toml"), "bind = \"127.0.0.1\"\nport = \"many\"\ntoken = \"t\"\n");
  // This start empties stderr.txt, so the check below cannot be met by the previous node's
  // message.
  Node bad_config({"--config", path("bad.toml")}, file("stderr.txt"));
  EXPECT_EQ(bad_config.wait_exit(), 1);
  EXPECT_NE(stderr_text().find("bad.toml: line 2: \"port\" must be an integer"), std::string::npos)
      << stderr_text();

  auto node = start({});
  const auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto c = co_await connect_plain(node->port());
    if (!c) co_return std::vector<std::string>{c.error().full_text()};
    std::vector<std::string> texts;
    co_await c->send_text("{not json");
    texts.push_back(co_await next_text(*c));
    // This is valid JSON with a number where the proof should be text, so it fails at a later
    // stage than the line before. The keepalive then shows that the connection outlived both.
    co_await c->send_text(R"({"type":"pair_proof","client_proof":7})");
    texts.push_back(co_await next_text(*c));
    const ClientMessage keepalive{ClientMessage::Keepalive{}};
    co_await c->send(keepalive);
    texts.push_back(co_await next_text(*c));
    co_return texts;
  });
  ASSERT_EQ(got.size(), 3u);
  // Only the start is compared, which leaves the detail after "invalid request: " free to change.
  EXPECT_EQ(got[0].rfind(R"({"type":"error","message":"invalid request: )", 0), 0u) << got[0];
  EXPECT_EQ(got[1].rfind(R"({"type":"error","message":"invalid request: )", 0), 0u) << got[1];
  EXPECT_EQ(got[2], R"({"type":"keepalive_ack"})");
}

}  // namespace
}  // namespace korvel::testnode
