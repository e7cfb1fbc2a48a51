// The session commands end to end against korvel-testnode, run as a child process on a free
// loopback port: its live session model for the ordinary round trips, and scripted replies
// (--fixture) for the node's refusals and for the output stream's harder paths.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/commands/sessions.h"
#include "client/connect/connect.h"
#include "client/scope/scopes_for_tests.h"
#include "protocol/connection.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"
#include "protocol/node_admin.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"
#include "tests/support/child_end.h"

namespace korvel::commands {
namespace {

namespace asio = boost::asio;
namespace cmd = cli::commands;

// Any one of the nine commands, run through its handler.
using SessionCommand = std::variant<cmd::New, cmd::Ls, cmd::Send, cmd::Attach, cmd::Kill,
                                    cmd::Adopt, cmd::Open, cmd::Tag, cmd::Export>;
using M = ServerMessage;
using namespace std::chrono_literals;

// Given to the node on its command line and to connect_to_node by the client side, so both must
// use this one constant.
constexpr const char* kToken = "session-commands-test-token";
// Every run is bounded: a command that has not finished by then fails the test.
constexpr auto kRunLimit = 30s;

// The parse result is dereferenced unchecked, so the text must be a valid UUID literal.
json::Uuid uuid(const char* text) {
  return *json::parse_uuid(text);
}

// ---- the node as a child process ----

class ChildNode {
 public:
  // Starts the node and reads its "listening on 127.0.0.1:PORT" line. It also ends by itself
  // when this process goes away, since it watches the standard input this object holds.
  static Result<ChildNode> start(std::vector<std::string> extra) {
    // In each pair [0] is the read end and [1] the write end: the parent keeps to_child[1] and
    // from_child[0], the child the other two.
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0) return make_error("pipe");
    if (::pipe(from_child) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return make_error("pipe");
    }
    // Port 0 lets the system pick a free port, which is why the port has to be read back from the
    // node's first line. The first element serves both as the path to execute and as argv[0].
    std::vector<std::string> args = {KORVEL_TESTNODE_PATH,   "--port", "0", "--token", kToken,
                                     "--exit-on-stdin-close"};
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = ::fork();
    if (pid < 0) return make_error("fork");
    // The child closes all four pipe descriptors once two are duplicated. If it kept its copy of
    // to_child[1], its standard input would never reach end of file, and it would not notice this
    // process going away.
    if (pid == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::close(to_child[0]);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::close(from_child[1]);
      // The pointers refer to the strings in args, which stay alive until execv replaces the
      // process. execv needs the closing null pointer and returns only on failure; _exit then ends
      // the child without running the exit handlers it copied from the test process.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The object takes over the pid and both descriptors before anything is read, so the error
    // return below also stops and reaps the child and closes the pipes.
    ChildNode node(pid, to_child[1], from_child[0]);
    auto line = node.read_line(10s);
    const std::string prefix = "listening on 127.0.0.1:";
    // No value means a timeout, a read error or a node that ended before finishing its line; an
    // unexpected line is quoted in the error.
    if (!line || !line->starts_with(prefix)) {
      return make_error("korvel-testnode did not start: " + line.value_or("(no line)"));
    }
    node.port_ = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
    return node;
  }

  // The source gives up its pid and descriptors and is left with -1, so its destructor signals,
  // reaps and closes nothing. start() relies on this when it moves the local node into its result.
  ChildNode(ChildNode&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        stdin_(std::exchange(other.stdin_, -1)),
        stdout_(std::exchange(other.stdout_, -1)),
        port_(other.port_) {}
  ChildNode& operator=(ChildNode&&) = delete;
  ~ChildNode() {
    // Stopped by SIGTERM (now or earlier), the node must have ended with status 0.
    stop();
    // The exit is checked before stdin_ is closed. Closing it first would give the node a second
    // reason to end, through --exit-on-stdin-close, and the status would no longer be that of a
    // SIGTERM stop alone.
    if (pid_ > 0) {
      korvel::testing::expect_exit(korvel::testing::reap_within(pid_, 10s), 0, "korvel-testnode");
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }

  std::uint16_t port() const { return port_; }

  // The node closes every connection (with a close frame) and exits.
  void stop() {
    // A second call sends nothing, so a test may stop the node early and leave the rest to the
    // destructor. The child is reaped only there, so until then its pid cannot pass to another
    // process.
    if (pid_ > 0 && !stopped_) ::kill(pid_, SIGTERM);
    stopped_ = true;
  }

 private:
  ChildNode(pid_t pid, int in, int out) : pid_(pid), stdin_(in), stdout_(out) {}

  // Reads one byte at a time, so nothing after the newline is consumed. The line is returned
  // without its newline, and a line cut short by the limit or by end of file is dropped.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // What is left is worked out anew for each byte, so the limit covers the whole line and not
      // each wait. Less than a millisecond left rounds down to 0 and counts as expired.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char c = 0;
      if (::read(stdout_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
};

// ---- running commands ----

struct Outcome {
  // Stays false when the run limit cuts the command off. Tests check it first, because
  // error_text() is empty both for a success and for a command that never recorded a status.
  bool finished = false;
  std::optional<Status<>> status;
  std::string out;
  std::string err;

  // A missing status counts as a failure, so a run that was cut off never looks like exit status
  // 0.
  int exit_status() const { return status && status->ok() ? 0 : 1; }
  std::string error_text() const {
    return status && !status->ok() ? status->error().full_text() : "";
  }
};

asio::awaitable<Result<node::NodeConnection>> connect_to(std::uint16_t port) {
  // Whatever connecting writes goes to this stream and is dropped, so it cannot disturb the exact
  // comparison of the command's own error output.
  std::ostringstream ignored;
  const node::ConnectOptions options;
  const node::NodeAddress node{"127.0.0.1", port};
  co_return co_await connect::connect_to_node(node, kToken, options, ignored);
}

// Connects, runs the command and records how it ended; `also` runs beside it on the same
// thread (to feed or stop the node while a stream runs).
Outcome run_command(
    std::uint16_t port, const SessionCommand& command, std::string input = "",
    std::function<asio::awaitable<void>(Outcome&, std::ostringstream&, std::ostringstream&)> also =
        {}) {
  // The coroutines below hold references to these locals, so the locals must stay in place for as
  // long as the context runs. The results are copied out of the streams only after run_for has
  // returned.
  Outcome outcome;
  std::ostringstream out, err;
  std::istringstream in(input);
  asio::io_context context;
  scope::CommandScope command_scope = scope::CommandScopeForTests::on(context.get_executor());
  CommandIo io{{out, err, in}, command_scope};
  // Shorter than kRunLimit, which leaves a command time to report a missing reply itself before
  // the whole run is cut off.
  io.reply_timeout = 10s;
  // A fixed list keeps the menu of adopt independent of what runs on the machine. The second entry
  // has no directory, which the menu shows as "-".
  io.list_processes = [] {
    return std::vector<ClaudeProcess>{{31337, "claude", "/opt/claude"},
                                      {31338, "claude --resume", std::nullopt}};
  };
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto node = co_await connect_to(port);
        if (!node) {
          // A failed connection is recorded like a failed command, and the run still counts as
          // finished.
          outcome.status = std::move(node).error();
        } else {
          const ReachedNode reached{};
          ConnectedContext handler_context{io, *node, reached};
          // The visit picks the run overload for the command held in the variant. An awaitable
          // does not start until it is awaited, so the handler runs at the co_await below, while
          // the connection and handler_context are still alive in this frame.
          auto running =
              std::visit([&](const auto& args) { return run(args, handler_context); }, command);
          outcome.status = co_await std::move(running);
        }
        outcome.finished = true;
      },
      asio::detached);
  // Both coroutines share one thread and switch only where they suspend, so `also` can read the
  // streams without a lock.
  if (also) asio::co_spawn(context, also(outcome, out, err), asio::detached);
  // Returns as soon as no work is left, so an ordinary run does not last 30 seconds. An `also`
  // that is still waiting keeps it going as well.
  context.run_for(kRunLimit);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

// Waits (bounded) until `done` holds; gives whether it did.
asio::awaitable<bool> eventually(std::function<bool()> done) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The condition is tested before the deadline, so one that already holds returns true without
  // waiting. Awaiting the timer hands the thread back to the command; a blocking sleep would stop
  // the very progress being waited for.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

// The id in the first line of `new`'s output ("Session created: {id}").
json::Uuid created_id(const std::string& out) {
  const std::string prefix = "Session created: ";
  EXPECT_TRUE(out.starts_with(prefix)) << out;
  // 36 is the length of a UUID written with hyphens; it cuts off the Mode and Dir lines that
  // follow. EXPECT is used since ASSERT works only in functions returning void, so a bad id gives
  // a default Uuid after the failure is recorded.
  auto id = json::parse_uuid(out.substr(prefix.size(), 36));
  EXPECT_TRUE(id.ok()) << out;
  return id ? *id : json::Uuid{};
}

// ---- scripted replies ----

std::string msg(const M& message) {
  return write_server_message_json(message);
}

// A message whose request_id the node fills with the request's own.
std::string answering(const M& message) {
  auto value = json::parse_value(write_server_message_json(message));
  // The null marks the place for the id. The history replies are built this way; the other
  // scripted replies go out as msg() or a directive writes them.
  value->as_object().insert("request_id", json::Value(nullptr));
  return json::to_compact(*value);
}

// A directive that makes the node send output as a binary message. With part set, more of the same
// output follows: "hel" as a part and then "lo", both with seq 1, are printed as "hello".
std::string bin(const json::Uuid& session, std::uint64_t seq, const std::string& data,
                bool part = false) {
  json::Object output;
  output.insert("session_id", json::Value(json::to_string(session)));
  output.insert("seq", json::Value(seq));
  output.insert("data", json::Value(data));
  output.insert("part", json::Value(part));
  json::Object directive;
  directive.insert("binary_output", json::Value(std::move(output)));
  return json::to_compact(json::Value(std::move(directive)));
}

// Has the node send the message in pieces of `size`. The message is embedded as JSON, not as a
// quoted string, so it must already be valid JSON.
std::string chunked(const M& message, std::size_t size) {
  return R"({"chunked":)" + msg(message) + R"(,"piece_size":)" + std::to_string(size) + "}";
}

// The text is carried as a JSON string and escaped, so even a broken message such as "{not json"
// leaves the fixture itself readable.
std::string raw_text(const std::string& text) {
  json::Object directive;
  directive.insert("raw_text", json::Value(text));
  return json::to_compact(json::Value(std::move(directive)));
}

std::string terminal_opened(const proto::SessionInfo& session) {
  return msg(M{M::TerminalOpened{session}});
}

// Ends the connection from the node's side; the attach cases expect it to be reported as close
// code 1000.
const std::string kClose = R"({"close":true})";

using Script = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Writes one object with a key for each request tag and the array of its replies: a tag "attach"
// with replies A and B gives {"attach":[A,B]}, and an empty script gives {}. Replies are inserted
// as they are because they are JSON already. Tags are not escaped, so they must be plain names
// without quotes.
std::string fixture_text(const Script& script) {
  std::string text = "{";
  for (const auto& [tag, replies] : script) {
    // The text is longer than its opening brace only once an entry has been written, so the first
    // entry gets no comma before it.
    if (text.size() > 1) text += ",";
    text += "\"" + tag + "\":[";
    for (std::size_t i = 0; i < replies.size(); ++i) text += (i ? "," : "") + replies[i];
    text += "]";
  }
  return text + "}";
}

class ScriptedNode {
 public:
  explicit ScriptedNode(const Script& script) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvel-fixture-XXXXXX").string();
    // mkstemp replaces the XXXXXX in place, so pattern holds the real name afterwards. It also
    // creates the file, which keeps parallel runs from sharing one. The descriptor is not needed,
    // as the file is reopened by name below.
    const int fd = ::mkstemp(pattern.data());
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    path_ = pattern;
    // The temporary stream is flushed and closed at the end of this statement, so the fixture is
    // complete before the node is started with its path.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << fixture_text(script);
    auto started = ChildNode::start({"--fixture", path_.string()});
    if (started) {
      node_.emplace(std::move(*started));
    } else {
      // A constructor cannot use ASSERT, so the failure is recorded and node_ stays empty; port()
      // then gives 0 and the command that follows cannot connect.
      ADD_FAILURE() << started.error().full_text();
    }
  }
  // The body runs before the members are destroyed: the file is removed first, then node_ stops
  // and reaps the node.
  ~ScriptedNode() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::uint16_t port() const { return node_ ? node_->port() : 0; }

 private:
  std::filesystem::path path_;
  std::optional<ChildNode> node_;
};

proto::SessionInfo info(const json::Uuid& id, proto::SessionMode mode, std::string dir,
                        std::optional<std::string> name = std::nullopt, std::uint32_t clients = 0) {
  proto::SessionInfo s{};
  s.id = id;
  s.mode = mode;
  s.working_dir = std::move(dir);
  s.name = std::move(name);
  s.attached_clients = clients;
  return s;
}

// ---- tests ----

TEST(SessionCommands, LiveSessionsFromNewToKill) {
  auto node = ChildNode::start({});
  ASSERT_TRUE(node) << node.error().full_text();
  const std::uint16_t port = node->port();
  // The command is given "." but its output names the directory in full, so the expected text
  // needs the absolute path with links resolved.
  const std::string here = std::filesystem::canonical(".").string();

  Outcome plain = run_command(port, cmd::New{".", std::nullopt});
  ASSERT_TRUE(plain.finished);
  EXPECT_EQ(plain.exit_status(), 0) << plain.error_text();
  const json::Uuid first = created_id(plain.out);
  EXPECT_EQ(plain.out,
            "Session created: " + json::to_string(first) + "\n  Mode: Pty\n  Dir:  " + here + "\n");

  Outcome named = run_command(port, cmd::New{"/srv/build", std::string("build")});
  const json::Uuid second = created_id(named.out);
  EXPECT_EQ(named.out, "Session created: " + json::to_string(second) +
                           "\n  Mode: Pty\n  Dir:  /srv/build\n  Name: build\n");

  const std::string a = json::to_string(first);
  const std::string b = json::to_string(second);
  // The steps run in this order on one node and build on each other: the first listing needs both
  // sessions still there, and the last needs both kills done. Each step opens its own connection,
  // so the sessions must outlive the client that created them.
  const struct {
    const char* name;
    SessionCommand command;
    std::string out;
  } steps[] = {
      {"ls lists both in creation order", cmd::Ls{},
       "ID                                     MODE     CLIENTS  DIR\n" + a +
           "   pty      0        " + here + "\n" + b + "   pty      0        /srv/build\n"},
      {"tag with two tags", cmd::Tag{first, {"a", "b"}}, "Session " + a + " tags: a, b\n"},
      {"tag with none clears", cmd::Tag{first, {}}, "Session " + a + " tags cleared.\n"},
      {"send detached", cmd::Send{second, "make test", true},
       "Prompt sent to session " + b + " (detached).\n"},
      {"kill", cmd::Kill{first}, "Session " + a + " killed.\n"},
      {"kill the other", cmd::Kill{second}, "Session " + b + " killed.\n"},
      {"ls of an empty node", cmd::Ls{}, "No active sessions.\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Outcome o = run_command(port, step.command);
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.exit_status(), 0) << o.error_text();
    EXPECT_EQ(o.out, step.out);
    EXPECT_EQ(o.err, "");
  }
}

TEST(SessionCommands, AttachStreamsLiveOutputUntilTheNodeGoes) {
  auto node = ChildNode::start({});
  ASSERT_TRUE(node) << node.error().full_text();
  const std::uint16_t port = node->port();
  const json::Uuid session = created_id(run_command(port, cmd::New{"/tmp", std::nullopt}).out);
  // Puts output into the session before anyone is attached. The attach must print it first, which
  // gives the feeder a sign that streaming has begun.
  ASSERT_EQ(run_command(port, cmd::Send{session, "before", true}).exit_status(), 0);

  // Beside the attach: once it is streaming, a second client types into the session; once that
  // shows, the node is stopped, which ends the attach with the connection's end: the session
  // did not end, the user only stopped seeing it.
  bool fed = false, shown = false;
  auto feed_then_stop = [&](Outcome&, std::ostringstream& out,
                            std::ostringstream&) -> asio::awaitable<void> {
    // Waiting for exactly "before\n" makes sure that "after" is typed while the attach is
    // streaming, not picked up as earlier output. If an early return is taken here or below, the
    // node is never stopped, the attach runs into the run limit and `finished` fails the test.
    if (!co_await eventually([&] { return out.str() == "before\n"; })) co_return;
    auto typist = co_await connect_to(port);
    if (!typist) co_return;
    const ClientMessage typed{ClientMessage::SendInput{session, "after", std::nullopt}};
    fed = (co_await typist->send(typed)).ok();
    shown = co_await eventually([&] { return out.str() == "before\nafter\n"; });
    // Attach has no end of its own while the session lives, so the node is stopped only after
    // "after" was seen or the wait for it ran out.
    node->stop();
  };
  Outcome attach = run_command(port, cmd::Attach{session}, "", feed_then_stop);
  ASSERT_TRUE(attach.finished);
  EXPECT_TRUE(fed);
  EXPECT_TRUE(shown);
  EXPECT_EQ(attach.exit_status(), 1);
  // Only the start is compared, up to "the node "; how the connection ended is left open, while
  // the scripted cases below pin the full text.
  EXPECT_TRUE(
      attach.error_text().starts_with("the connection to the node ended while streaming session " +
                                      json::to_string(session) + ": the node "))
      << attach.error_text();
  EXPECT_EQ(attach.out, "before\nafter\n");
  EXPECT_EQ(attach.err,
            "Attached to session " + json::to_string(session) + ". Streaming output...\n");
}

TEST(SessionCommands, ScriptedReplies) {
  const json::Uuid s = uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
  const json::Uuid other = uuid("0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f");
  const json::Uuid node_id = uuid("33333333-3333-4333-8333-333333333333");
  const std::string id = json::to_string(s);
  const std::string attached_line = "Attached to session " + id + ". Streaming output...\n";
  const std::string closed_first = "the connection to the node ended while streaming session " +
                                   id + ": the node closed it with code 1000";

  // `more` is true on each page but the last. In the resync case "three" and "four" are printed,
  // and repeats of seq 3 and 2 are dropped. After the resync request, seq 9 is withheld and the
  // pages a, b and c are printed without added newlines. The last page ends at seq 2, so counting
  // restarts there: seq 2 is dropped again, but seq 3 is printed although a 3 was shown before.
  auto history = [&](std::vector<std::string> lines, bool more, std::uint64_t last_seq,
                     std::optional<std::string> modes = std::nullopt) {
    M::SessionHistory h{};
    h.session_id = s;
    h.lines = std::move(lines);
    h.more = more;
    h.last_seq = last_seq;
    h.terminal_modes = std::move(modes);
    return answering(M{std::move(h)});
  };
  // Expected on the error stream, with the detail indented on a second line, whether it arrives
  // during a stream or while a command waits for its reply.
  proto::ClientNotice notice{};
  notice.level = proto::ClientNoticeLevel::Warning;
  notice.message = "cluster owner lookup slow";
  notice.detail = "peer b did not answer";
  // A message that attach has no special handling for; it is expected as a "[server]" line and
  // must not end the stream.
  const M detached{M::Detached{s}};

  const struct {
    const char* name;
    // The replies the node gives, by request tag. Some come before the real answer and must be
    // passed over: kill ignores the end of another session, ls drops stray output, and open drops
    // "early" but prints the seq 1 that follows its attach.
    Script script;
    SessionCommand command;
    // Compared exactly. Each output message ends with a newline, whereas an export as text gets
    // none added. Typed input is not echoed, so in the adopt case the result follows the prompt on
    // the same line.
    std::string out;
    std::string err;
    std::string error;  // empty: the command succeeds
    // What the user types. Of the two listed processes, "2" selects pid 31338. "9" is out of range
    // and fails before any request is sent, which is why that case has an empty script.
    std::string input = "";
  } cases[] = {
      {"attach: repeats dropped, resync repaints the snapshot and resubscribes from its end",
       {{"attach",
         {msg(M{M::Attached{s}}), bin(s, 3, "three"), msg(M{M::Output{s, 3, "three again"}}),
          bin(s, 2, "two"), msg(M{M::Output{s, 4, "four"}}), msg(M{M::ResyncRequired{s, 4}}),
          bin(s, 9, "withheld"), msg(M{M::ResyncRequired{s, 4}})}},
        {"get_session_history",
         {history({"a\r\n"}, true, 0), history({"b\r\n"}, true, 0),
          history({"c"}, false, 2, "\x1b[?25l")}},
        {"subscribe_output",
         {bin(s, 2, "two again"), bin(s, 3, "three after"), msg(M{M::SessionCompleted{s, 0}})}}},
       cmd::Attach{s},
       "three\nfour\na\r\nb\r\ncthree after\n",
       attached_line + "[session " + id + " completed (exit code: Some(0))]\n",
       ""},
      {"attach: chunked messages and output parts are joined; a close before the session's "
       "end is an error",
       {{"attach",
         {chunked(M{M::Attached{s}}, 7), bin(s, 1, "hel", true), bin(s, 1, "lo"),
          chunked(M{M::Output{s, 2, "chunked output"}}, 5), kClose}}},
       cmd::Attach{s},
       "hello\nchunked output\n",
       attached_line,
       closed_first},
      {"attach: unreadable text is printed, other pushes shown, notices printed",
       {{"attach",
         {msg(M{M::Attached{s}}), raw_text("{not json"), msg(detached),
          msg(M{M::ClientNotice{notice}}), msg(M{M::SessionCompleted{s, std::nullopt}})}}},
       cmd::Attach{s},
       "{not json\n",
       attached_line + "[server] " + diagnostic_text(detached) +
           "\n[warning] cluster owner lookup slow\n          peer b did not answer\n[session " +
           id + " completed (exit code: None)]\n",
       ""},
      {"attach: a lost session ends with an error",
       {{"attach", {msg(M{M::Attached{s}}), msg(M{M::SessionLost{s, node_id}})}}},
       cmd::Attach{s},
       "",
       attached_line,
       "error: session " + id + " not found on node " + json::to_string(node_id)},
      {"attach refused",
       {{"attach", {msg(M{M::Error{"no such session"}})}}},
       cmd::Attach{s},
       "",
       "",
       "error: no such session"},
      {"send streams at once; a refusal inside the stream ends it",
       {{"send_input",
         {bin(s, 1, "thinking"), msg(M{M::Error{"session is claimed by another client"}})}}},
       cmd::Send{s, "fix it", false},
       "thinking\n",
       "",
       "error: session is claimed by another client"},
      {"send detached reports a prompt the node refuses as sent",
       {{"send_input", {msg(M{M::Error{"session is claimed by another client"}})}}},
       cmd::Send{s, "fix it", true},
       "Prompt sent to session " + id + " (detached).\n",
       "",
       ""},
      {"ls: a notice is printed and output dropped while waiting; modes and clients shown",
       {{"list_sessions",
         {msg(M{M::ClientNotice{notice}}), bin(s, 1, "stray"),
          msg(M{M::SessionList{{info(s, proto::SessionMode::Adopted, "/home/ana", "x", 3)}}})}}},
       cmd::Ls{},
       "ID                                     MODE     CLIENTS  DIR\n" + id +
           "   adopted  3        /home/ana\n",
       "[warning] cluster owner lookup slow\n          peer b did not answer\n",
       ""},
      {"kill waits past another session's end and reports the node's refusal",
       {{"kill_session", {msg(M{M::SessionKilled{other}}), msg(M{M::Error{"session not found"}})}}},
       cmd::Kill{s},
       "",
       "",
       "error: session not found"},
      {"tag on a node that does not handle it",
       {{"tag_session", {msg(M{M::UnsupportedRequest{"tag_session", "tags are turned off"}})}}},
       cmd::Tag{s, {"x"}},
       "",
       "",
       "error: tags are turned off"},
      {"adopt with --pid prints the pid it sent",
       {{"adopt_session",
         {msg(M{M::SessionCreated{info(s, proto::SessionMode::Adopted, "/work", "agent")}})}}},
       cmd::Adopt{4242, std::string("agent"), std::string(".")},
       "Session adopted: " + id + "\n  PID:  4242\n  Mode: Adopted\n  Dir:  /work\n  Name: agent\n",
       "",
       ""},
      {"adopt without --pid asks which process",
       {{"adopt_session",
         {msg(M{M::SessionCreated{info(s, proto::SessionMode::Adopted, "/work")}})}}},
       cmd::Adopt{std::nullopt, std::nullopt, std::nullopt},
       "Running Claude processes:\n"
       "  #    PID      WORKING DIR                    COMMAND\n  " +
           std::string(76, '-') +
           "\n  1    31337    /opt/claude                    claude\n"
           "  2    31338    -                              claude --resume\n\n"
           "Enter number to adopt (1-2): " +
           "Session adopted: " + id + "\n  PID:  31338\n  Mode: Adopted\n  Dir:  /work\n",
       "",
       "",
       "2\n"},
      {"adopt without --pid and a wrong choice sends nothing",
       {},
       cmd::Adopt{std::nullopt, std::nullopt, std::nullopt},
       "Running Claude processes:\n"
       "  #    PID      WORKING DIR                    COMMAND\n  " +
           std::string(76, '-') +
           "\n  1    31337    /opt/claude                    claude\n"
           "  2    31338    -                              claude --resume\n\n"
           "Enter number to adopt (1-2): ",
       "",
       "invalid selection",
       "9\n"},
      {"export as text prints the transcript as it stands",
       {{"export_session", {msg(M{M::SessionExport{s, "session.md", "# Session\nno newline"}})}}},
       cmd::Export{s, "text"},
       "# Session\nno newline",
       "",
       ""},
      {"export as json prints one sorted line",
       {{"export_session", {msg(M{M::SessionExport{s, "session.md", "line\n"}})}}},
       cmd::Export{s, "json"},
       R"({"content":"line\n","filename":"session.md","session_id":")" + id + "\"}\n",
       "",
       ""},
      {"export refused",
       {{"export_session", {msg(M{M::Error{"session has no transcript"}})}}},
       cmd::Export{s, "json"},
       "",
       "",
       "error: session has no transcript"},
      {"open: the terminal, then its attach, then its output",
       {{"open_terminal",
         {bin(s, 1, "early"), msg(M{M::ClientNotice{notice}}),
          terminal_opened(info(s, proto::SessionMode::Pty, "/tmp"))}},
        {"attach", {msg(M{M::Attached{s}}), bin(s, 1, "PS /tmp> "), kClose}}},
       cmd::Open{"/tmp", std::nullopt, std::nullopt},
       "PS /tmp> \n",
       "[warning] cluster owner lookup slow\n          peer b did not answer\nTerminal opened: " +
           id + " (powershell.exe)\nAttaching... Press Ctrl+C to detach.\n",
       closed_first},
      {"open: a failed attach is reported as such",
       {{"open_terminal", {terminal_opened(info(s, proto::SessionMode::Pty, "/tmp"))}},
        {"attach", {msg(M{M::Error{"terminal exited"}})}}},
       cmd::Open{"/tmp", std::string("bash"), std::nullopt},
       "",
       "Terminal opened: " + id + " (bash)\nAttaching... Press Ctrl+C to detach.\n",
       "attach error: terminal exited"},
      {"open refused",
       {{"open_terminal", {msg(M{M::Error{"no shell named zsh"}})}}},
       cmd::Open{"/tmp", std::string("zsh"), std::nullopt},
       "",
       "",
       "error: no shell named zsh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new node for each case, so no scripted reply or connection carries over from the case
    // before.
    ScriptedNode node(c.script);
    Outcome o = run_command(node.port(), c.command, c.input);
    // Needed before the error is compared: a run that was cut off has an empty error text, just
    // like a success.
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.error_text(), c.error);
    EXPECT_EQ(o.exit_status(), c.error.empty() ? 0 : 1);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

}  // namespace
}  // namespace korvel::commands
