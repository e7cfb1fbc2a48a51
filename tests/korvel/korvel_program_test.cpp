// `korvel` as a process: standard output, standard error and exit status for a table of command
// lines, against a stand-in node on loopback and with a private configuration folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/connect/child_node.h"
#include "tests/settings/temp_config_home.h"
#include "tests/support/other_account_port.h"

namespace korvel::testing {

namespace {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

const std::string kUuidText = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
const std::regex kUuid(kUuidText);

class KorvelProgram : public settings::testing::TempConfigHome {
 protected:
  void SetUp() override {
    TempConfigHome::SetUp();
    for (const char* v :
         {"KORVEL_TOKEN", "KORVEL_HOST", "KORVEL_PORT", "KORVEL_PROFILE", "KORVEL_NODES",
          "KORVEL_DAEMON_SOCKET", "KORVEL_IDENTITY", "KORVEL_TLS"}) {
      ::unsetenv(v);
    }
    ::setenv("KORVEL_LOG", "warn", 1);
  }

  // Runs korvel with the arguments (a shell word list, already quoted where needed), for at
  // most 20 seconds (status 124 when it took longer). `name` keeps the output of runs that
  // overlap apart.
  Outcome korvel(const std::string& args, const std::string& name = "run") {
    const auto out = root() / (name + ".out");
    const auto err = root() / (name + ".err");
    const std::string cmd = "timeout 20 " + std::string(KORVEL_BINARY) + " " + args + " >" +
                            quote(out.string()) + " 2>" + quote(err.string()) + " </dev/null";
    const int raw = std::system(cmd.c_str());
    return {read_file(out), read_file(err), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
  }

  // Runs a command line with korvel in it (for at most 20 seconds), as korvel() does.
  Outcome korvel_in(const std::string& command, const std::string& name) {
    const auto out = root() / (name + ".out");
    const auto err = root() / (name + ".err");
    const std::string cmd = "timeout 20 " + command + " >" + quote(out.string()) + " 2>" +
                            quote(err.string()) + " </dev/null";
    const int raw = std::system(cmd.c_str());
    return {read_file(out), read_file(err), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
  }

  // Runs a shell script (for at most 60 seconds); gives what it printed.
  std::string korvel_shell(const std::string& script, const std::string& name) {
    const auto out = root() / (name + ".sh.out");
    const std::string cmd =
        "timeout 60 sh -c " + quote(script) + " >" + quote(out.string()) + " 2>&1 </dev/null";
    const int raw = std::system(cmd.c_str());
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return "script failed";
    return read_file(out);
  }

  // Lists the sessions (for at most 10 seconds) until a terminal has a client attached; gives
  // its id, or nothing when none came.
  std::string attached_terminal(const std::string& at) {
    const std::regex row("(" + kUuidText + ")   pty      1 ");
    for (int i = 0; i < 400; ++i) {
      const std::string listed = korvel(at + "ls").out;
      std::smatch match;
      if (std::regex_search(listed, match, row)) return match[1].str();
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "";
  }
};

TEST_F(KorvelProgram, SessionCommandsAgainstTheStandInNode) {
  ChildNode node({"--port", "0", "--token", "tok"});
  ASSERT_NE(node.port(), 0);
  const std::string at = "--host 127.0.0.1 --port " + std::to_string(node.port()) + " ";
  ::setenv("KORVEL_TOKEN", "tok", 1);
  const std::string banner = "Connected to korveld v1.15.71-testnode (windows)\n";

  Outcome ls = korvel(at + "ls");
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(ls.out, "No active sessions.\n");
  EXPECT_EQ(ls.err, banner);

  Outcome made = korvel(at + "new --name work --dir /tmp");
  EXPECT_EQ(made.status, 0) << made.err;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(made.out, id, kUuid)) << made.out;
  EXPECT_EQ(made.out,
            "Session created: " + id.str() + "\n  Mode: Pty\n  Dir:  /tmp\n  Name: work\n");

  Outcome listed = korvel(at + "ls");
  EXPECT_EQ(listed.out, "ID                                     MODE     CLIENTS  DIR\n" +
                            id.str() + "   pty      0        /tmp\n");

  Outcome sent = korvel(at + "send --detach " + id.str() + " 'echo hi'");
  EXPECT_EQ(sent.status, 0);
  EXPECT_EQ(sent.out, "Prompt sent to session " + id.str() + " (detached).\n");

  Outcome killed = korvel(at + "kill " + id.str());
  EXPECT_EQ(killed.status, 0);
  EXPECT_EQ(killed.out, "Session " + id.str() + " killed.\n");

  Outcome wrong_token = korvel(at + "--token nope ls");
  EXPECT_EQ(wrong_token.status, 1);
  EXPECT_NE(wrong_token.err.find("authentication failed: invalid token"), std::string::npos)
      << wrong_token.err;
}

// Every command that talks to a session ends with its output and status, the streaming ones
// included: a prompt's turn ends, and an attached stream ends when its session is killed.
TEST_F(KorvelProgram, EverySessionCommandEndsAgainstTheStandInNode) {
  ChildNode node({"--port", "0", "--token", "tok"});
  ASSERT_NE(node.port(), 0);
  const std::string at = "--host 127.0.0.1 --port " + std::to_string(node.port()) + " ";
  ::setenv("KORVEL_TOKEN", "tok", 1);
  const std::string banner = "Connected to korveld v1.15.71-testnode (windows)\n";

  Outcome made = korvel(at + "new --dir /tmp");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(made.out, match, kUuid)) << made.out << made.err;
  const std::string id = match.str();

  Outcome sent = korvel(at + "send " + id + " 'echo hi'");
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out, "echo hi\n");
  EXPECT_EQ(sent.err, banner + "[session " + id + " completed (exit code: Some(0))]\n");

  Outcome tagged = korvel(at + "tag " + id + " a b");
  EXPECT_EQ(tagged.out, "Session " + id + " tags: a, b\n");
  Outcome cleared = korvel(at + "tag " + id);
  EXPECT_EQ(cleared.out, "Session " + id + " tags cleared.\n");

  Outcome text = korvel(at + "export " + id);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "echo hi");
  Outcome json = korvel(at + "export --format json " + id);
  EXPECT_EQ(json.out, "{\"content\":\"echo hi\",\"filename\":\"session-" + id +
                          ".txt\",\"session_id\":\"" + id + "\"}\n");

  const std::string pid = std::to_string(::getpid());
  Outcome adopted = korvel(at + "adopt --pid " + pid + " --name agent --dir .");
  EXPECT_EQ(adopted.status, 0) << adopted.err;
  ASSERT_TRUE(std::regex_search(adopted.out, match, kUuid)) << adopted.out;
  EXPECT_EQ(adopted.out, "Session adopted: " + match.str() + "\n  PID:  " + pid +
                             "\n  Mode: Adopted\n  Dir:  .\n  Name: agent\n");
  Outcome listed = korvel(at + "ls");
  EXPECT_NE(listed.out.find(match.str() + "   adopted  0        .\n"), std::string::npos)
      << listed.out;

  // attach streams until the session is killed from elsewhere.
  std::future<Outcome> attached =
      std::async(std::launch::async, [&] { return korvel(at + "attach " + id, "attach"); });
  EXPECT_EQ(attached_terminal(at), id);
  Outcome killed = korvel(at + "kill " + id);
  EXPECT_EQ(killed.out, "Session " + id + " killed.\n");
  const Outcome watched = attached.get();
  EXPECT_EQ(watched.status, 0) << watched.err;
  EXPECT_EQ(watched.out, "echo hi\n");
  EXPECT_EQ(watched.err, banner + "Attached to session " + id + ". Streaming output...\n" +
                             "[session " + id + " completed (exit code: None)]\n");

  // The session is gone now: each command naming it fails at once with the node's message.
  for (const std::string command : {"kill ", "tag ", "attach ", "export ", "send "}) {
    const std::string args = command + id + (command == "send " ? " 'hi'" : "");
    Outcome r = korvel(at + args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.err, banner + "Error: error: session " + id + " not found\n") << args;
  }
}

// A node message the command line does not read is passed over whatever its content: the
// stream names it and goes on. A message it reads and did not expect is printed whole; one it
// reads but cannot, and text that is no JSON, are printed as they came, as before.
TEST_F(KorvelProgram, AStreamPassesOverAMessageItDoesNotRead) {
  const auto fixture = root() / "fixture.json";
  std::ofstream(fixture) << R"({"attach": [
      {"type":"attached","session_id":"{{request.session_id}}"},
      {"type":"detached","session_id":42},
      {"type":"agent_deleted","agent_id":"22222222-2222-4222-8222-222222222222"},
      {"type":"client_notice","notice":5},
      {"raw_text":"{\"type\":\"detached\",\"session_id\":"},
      {"type":"session_completed","session_id":"{{request.session_id}}","exit_code":0}]})";
  ChildNode node({"--port", "0", "--token", "tok", "--fixture", fixture.string()});
  ASSERT_NE(node.port(), 0);
  ::setenv("KORVEL_TOKEN", "tok", 1);
  const std::string id = "11111111-1111-4111-8111-111111111111";
  const Outcome watched =
      korvel("--host 127.0.0.1 --port " + std::to_string(node.port()) + " attach " + id);
  EXPECT_EQ(watched.status, 0) << watched.err;
  EXPECT_EQ(watched.out,
            "{\"type\":\"client_notice\",\"notice\":5}\n{\"type\":\"detached\",\"session_id\":\n");
  EXPECT_EQ(watched.err, "Connected to korveld v1.15.71-testnode (windows)\nAttached to session " +
                             id +
                             ". Streaming output...\n[server] Detached { .. }\n"
                             "[server] AgentDeleted { agent_id: "
                             "22222222-2222-4222-8222-222222222222 }\n[session " +
                             id + " completed (exit code: Some(0))]\n");
}

// A stream ends at its own session's end: the end or the loss of another session is passed over,
// and the session's later output is still printed.
TEST_F(KorvelProgram, AStreamEndsOnlyAtTheEndOfItsOwnSession) {
  const auto fixture = root() / "fixture.json";
  std::ofstream(fixture) << R"({"attach": [
      {"type":"attached","session_id":"{{request.session_id}}"},
      {"type":"session_completed","session_id":"22222222-2222-4222-8222-222222222222",
       "exit_code":3},
      {"type":"session_lost","session_id":"22222222-2222-4222-8222-222222222222"},
      {"binary_output":{"session_id":"11111111-1111-4111-8111-111111111111","seq":1,"data":"mine"}},
      {"type":"session_completed","session_id":"{{request.session_id}}","exit_code":0}]})";
  ChildNode node({"--port", "0", "--token", "tok", "--fixture", fixture.string()});
  ASSERT_NE(node.port(), 0);
  ::setenv("KORVEL_TOKEN", "tok", 1);
  const std::string id = "11111111-1111-4111-8111-111111111111";
  const Outcome watched =
      korvel("--host 127.0.0.1 --port " + std::to_string(node.port()) + " attach " + id);
  EXPECT_EQ(watched.status, 0) << watched.err;
  EXPECT_EQ(watched.out, "mine\n");
  EXPECT_EQ(watched.err, "Connected to korveld v1.15.71-testnode (windows)\nAttached to session " +
                             id + ". Streaming output...\n[session " + id +
                             " completed (exit code: Some(0))]\n");
}

// `open` starts a terminal on the node and streams it until it ends; `identity show` prints the
// identity the node reports, which over TLS is the key the node presented.
TEST_F(KorvelProgram, OpenAndIdentityShowAgainstTheStandInNode) {
  ChildNode node({"--port", "0", "--token", "tok", "--tls"});
  ASSERT_NE(node.port(), 0);
  ASSERT_EQ(node.identity().size(), 64u);
  const std::string at = "--host 127.0.0.1 --port " + std::to_string(node.port()) + " --tls ";
  ::setenv("KORVEL_TOKEN", "tok", 1);
  const std::string banner = "Connected to korveld v1.15.71-testnode (windows)\n";

  const std::string& key = node.identity();
  Outcome shown = korvel(at + "identity show");
  EXPECT_EQ(shown.status, 0) << shown.err;
  const std::string fingerprint =
      key.substr(0, 4) + "-" + key.substr(4, 4) + "-" + key.substr(8, 4) + "-" + key.substr(12, 4);
  EXPECT_TRUE(shown.out.starts_with("Identity:    " + key + "\nFingerprint: " + fingerprint +
                                    "\nNode id:     "))
      << shown.out;
  EXPECT_TRUE(std::regex_search(shown.out, kUuid)) << shown.out;

  std::future<Outcome> opened = std::async(std::launch::async, [&] {
    return korvel(at + "open --shell bash --name term --dir /tmp", "open");
  });
  const std::string id = attached_terminal(at);
  ASSERT_FALSE(id.empty());
  Outcome typed = korvel(at + "send --detach " + id + " 'ls -l'");
  EXPECT_EQ(typed.status, 0) << typed.err;
  Outcome killed = korvel(at + "kill " + id);
  EXPECT_EQ(killed.out, "Session " + id + " killed.\n");
  const Outcome watched = opened.get();
  EXPECT_EQ(watched.status, 0) << watched.err;
  EXPECT_EQ(watched.out, "ls -l\n");
  EXPECT_EQ(watched.err, banner + "Terminal opened: " + id + " (bash)\n" +
                             "Attaching... Press Ctrl+C to detach.\n" + "[session " + id +
                             " completed (exit code: None)]\n");
}

TEST_F(KorvelProgram, UsageErrorsAndBadSettingsFiles) {
  const struct {
    std::string args;
    int status;
    std::string err_contains;
  } cases[] = {
      {"--no-such-option ls", 2, "error: unexpected argument '--no-such-option' found"},
      {"--port 70000 ls", 2, "error: invalid value '70000' for '--port <PORT>'"},
      {"kill not-a-uuid", 2, "error: invalid value 'not-a-uuid' for '<SESSION>'"},
      {"--host 127.0.0.1 --port 1 --token '${KORVEL_TOKEN}' ls", 1,
       "no Korvel token: got the unexpanded placeholder `${KORVEL_TOKEN}`"},
      {"frobnicate", 2, "error: unrecognized subcommand 'frobnicate'"},
  };
  for (const auto& c : cases) {
    Outcome r = korvel(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << c.args << "\n" << r.err;
  }

  // A malformed profiles.toml is reported and left exactly as it was.
  std::filesystem::create_directories(config_folder());
  const std::string broken = "[profiles\nthis is = not toml";
  std::ofstream(config_folder() / "profiles.toml") << broken;
  Outcome add = korvel("profile add home --host h --token t");
  EXPECT_EQ(add.status, 1);
  EXPECT_NE(add.err.find("profiles.toml"), std::string::npos) << add.err;
  EXPECT_EQ(read_file(config_folder() / "profiles.toml"), broken);

  const std::string broken_known = "[nodes.\"x:1\"]\nidentity = 5\n";
  std::ofstream(config_folder() / "known_nodes.toml") << broken_known;
  Outcome list = korvel("identity list");
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err.find("known_nodes.toml"), std::string::npos) << list.err;
  EXPECT_EQ(read_file(config_folder() / "known_nodes.toml"), broken_known);
}

TEST_F(KorvelProgram, SettingsFilesThatCannotBeTrusted) {
  std::filesystem::create_directories(config_folder());
  std::filesystem::permissions(config_folder(), std::filesystem::perms::owner_all);
  const auto profiles = config_folder() / "profiles.toml";
  ASSERT_EQ(::mkfifo(profiles.c_str(), 0600), 0);
  Outcome fifo = korvel("profile list");
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.err, "Error: reading " + profiles.string() +
                          "\n\nCaused by:\n    not a regular file: the path leads to a FIFO\n");

  std::filesystem::remove(profiles);
  std::ofstream(profiles) << "[profiles.lab]\ntoken = \"t\"\n";
  std::filesystem::permissions(profiles, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_write);
  ::setenv("KORVEL_TOKEN", "t", 1);
  Outcome shared = korvel("--host 127.0.0.1 --port 1 ls");
  EXPECT_EQ(shared.status, 1);
  EXPECT_EQ(shared.err, "Error: reading " + profiles.string() + "\n\nCaused by:\n    " +
                            profiles.string() +
                            " is writable by group or others, so another user could change it; "
                            "remove that access with `chmod go-w " +
                            profiles.string() + "`\n");

  const char* home = std::getenv("HOME");
  const std::optional<std::string> saved_home =
      home ? std::optional<std::string>(home) : std::nullopt;
  ::unsetenv("XDG_CONFIG_HOME");  // put back by the fixture
  ::setenv("HOME", "/dev/null", 1);
  Outcome no_home = korvel("profile add lab --host h");
  if (saved_home) {
    ::setenv("HOME", saved_home->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.err,
            "Error: creating /dev/null/.config/korvel\n\nCaused by:\n    /dev/null is there but "
            "is not a folder (check HOME and XDG_CONFIG_HOME)\n");
}

TEST_F(KorvelProgram, ProfilesHoldTheTokenOwnerOnly) {
  ChildNode node({"--port", "0", "--token", "secret-token"});
  Outcome add = korvel("profile add lab --host 127.0.0.1 --port " + std::to_string(node.port()) +
                       " --token secret-token");
  ASSERT_EQ(add.status, 0) << add.err;
  struct stat st {};
  ASSERT_EQ(::stat((config_folder() / "profiles.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  Outcome ls = korvel("--profile lab ls");
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.out, "No active sessions.\n");
  Outcome shown = korvel("profile list");
  EXPECT_EQ(shown.out.find("secret-token"), std::string::npos) << shown.out;
}

TEST_F(KorvelProgram, TwoProfileLoopsAtOnceKeepEveryProfile) {
  const auto loop = [this](const std::string& prefix) {
    return std::async(std::launch::async, [this, prefix] {
      const std::string script = "for i in $(seq 1 40); do KORVEL_TOKEN=t " +
                                 std::string(KORVEL_BINARY) + " profile add " + prefix +
                                 "$i --host h --port 1 >/dev/null || echo failed; done";
      return korvel_shell(script, prefix);
    });
  };
  auto a = loop("a");
  auto b = loop("b");
  EXPECT_EQ(a.get(), "");
  EXPECT_EQ(b.get(), "");
  const Outcome listed = korvel("profile list");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 80) << listed.out;
}

TEST_F(KorvelProgram, AReplyLimitTooLargeIsRefusedClearly) {
  ::setenv("KORVEL_TOKEN", "tok", 1);
  for (const char* value : {"9223372036854775807", "99999999999999999999999", "86401"}) {
    ::setenv("KORVEL_REPLY_TIMEOUT_SECS", value, 1);
    const Outcome ls = korvel("--host 127.0.0.1 --port 9 ls");
    EXPECT_EQ(ls.status, 1) << value;
    EXPECT_NE(ls.err.find("KORVEL_REPLY_TIMEOUT_SECS is out of range: at most 86400 seconds"),
              std::string::npos)
        << ls.err;
    EXPECT_EQ(ls.err.find("-1"), std::string::npos) << ls.err;
  }
  ::unsetenv("KORVEL_REPLY_TIMEOUT_SECS");
}

TEST_F(KorvelProgram, APlainConnectionToLocalhostGoesOnlyToThisMachine) {
  // In namespaces of its own (no network but a loopback that is down), with a hosts file that
  // sends "localhost" elsewhere: the token must not leave in the clear, and nothing leaves at all.
  const auto hosts = root() / "hosts";
  std::ofstream(hosts) << "192.0.2.1 localhost\n";
  ::setenv("KORVEL_TOKEN", "tok", 1);
  const std::string script = "mount --bind " + quote(hosts.string()) +
                             " /etc/hosts || exit 99; exec " + std::string(KORVEL_BINARY) +
                             " --host localhost --port 9 ls";
  const Outcome run = korvel_in("unshare -m -n sh -c " + quote(script), "localhost");
  if (run.status == 99 || run.err.find("unshare:") != std::string::npos) {
    GTEST_SKIP() << "no mount and network namespaces here: " << run.err;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("refused a plain connection to ws://localhost:9/ws"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("resolves to an address that is not on this machine"), std::string::npos)
      << run.err;
}

// Whoever holds the node's port while the node is down gets nothing: not the token given, not
// the local node's own token, and no frame at all.
TEST_F(KorvelProgram, APortHeldByAnotherAccountGetsNoToken) {
  const struct {
    const char* name;
    const char* options;       // after --host and --port
    const char* access_token;  // the local node's access file, when there is one
  } cases[] = {
      {"a token given", "--token Given-Secret-Tok ls", nullptr},
      {"the local node's token", "ls", "Local-Secret-Tok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OtherAccountPort squatter;
    if (squatter.port() == 0) GTEST_SKIP() << squatter.error();
    const std::string port = std::to_string(squatter.port());
    std::filesystem::create_directories(config_folder());
    const auto access = config_folder() / "local-daemon.toml";
    std::filesystem::remove(access);
    if (c.access_token) {
      std::ofstream(access) << "host = \"127.0.0.1\"\nport = " << port << "\ntoken = \""
                            << c.access_token << "\"\n";
      std::filesystem::permissions(
          access, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    const Outcome run = korvel("--host 127.0.0.1 --port " + port + " " + c.options);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Error: refused a plain connection to ws://127.0.0.1:" + port +
                           "/ws: port " + port +
                           " on this machine is held by uid 65534 (nobody), another account "
                           "than this one, so the token was not sent\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(squatter.finish(), "");
  }
}

// A pin is kept on a plain connection too: it cannot be checked there, so the token stays, and
// the command says how to have it checked.
TEST_F(KorvelProgram, APinnedNodeGetsNoTokenOverAPlainConnection) {
  const auto connections = root() / "connections.jsonl";
  ChildNode node({"--port", "0", "--token", "tok", "--record-connections", connections.string()});
  ASSERT_NE(node.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(node.port());
  const std::string at = "--host 127.0.0.1 --port " + std::to_string(node.port()) + " ";
  std::filesystem::create_directories(config_folder());
  const auto known_nodes = config_folder() / "known_nodes.toml";
  const std::string pinned = std::string(64, 'a');
  const std::string refusal = "Error: " + address +
                              " presents no identity on a plain connection, so the identity "
                              "aaaa-aaaa-aaaa-aaaa ";
  const std::string advice =
      " cannot be checked there. Nothing was sent. Use --tls to have it "
      "checked.\n";
  ::setenv("KORVEL_TOKEN", "tok", 1);
  const struct {
    const char* name;
    std::string options;
    std::string known_nodes;  // written when not empty
    std::string source;
  } cases[] = {
      {"given with --identity", "--identity " + pinned + " ", "",
       "given with --identity / KORVEL_IDENTITY"},
      {"recorded in known_nodes.toml", "",
       "[nodes.\"" + address + "\"]\nidentity = \"" + pinned +
           "\"\nverified_at = \"2026-03-01T08:15:30Z\"\n",
       "recorded in " + known_nodes.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(known_nodes);
    if (!c.known_nodes.empty()) std::ofstream(known_nodes) << c.known_nodes;
    const Outcome ls = korvel(at + c.options + "ls");
    EXPECT_EQ(ls.status, 1) << ls.err;
    EXPECT_EQ(ls.out, "");
    EXPECT_NE(ls.err.find(refusal + c.source + advice), std::string::npos) << ls.err;
  }
  // The node itself answers this account's plain connection as before.
  std::filesystem::remove(known_nodes);
  const Outcome ls = korvel(at + "ls");
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.out, "No active sessions.\n");
  EXPECT_EQ(read_file(connections), "{\"authenticated\":1}\n");
}

}  // namespace
}  // namespace korvel::testing
