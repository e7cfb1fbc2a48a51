// korvel's machine commands run as a user runs them: install, daemon control, local node,
// certificate and doctor, each under a temporary HOME and KORVEL_SYSTEM_ROOT.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files/run_identity.h"
#include "platform/child_process.h"
#include "tests/connect/child_node.h"
#ifdef KORVEL_RELEASE_SIGN
#include "tests/release/release_server_child.h"
#endif
#include "tests/support/child_end.h"
#include "tests/support/earlier_units.h"
#include "tests/support/other_account_port.h"
#include "tests/support/root_needs.h"
#include "tests/support/silent_listener.h"

namespace korvel {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("korvel-machine-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    for (const char* sub : {"bin", "home", "path", "system"})
      std::filesystem::create_directories(root_ / sub);
    // The daemon image is the program "korveld" beside korvel.
    std::filesystem::copy_file(KORVEL_BINARY, root_ / "bin/korvel");
    std::filesystem::copy_file(KORVEL_TESTNODE, root_ / "bin/korveld");
    write_script(root_ / "path/claude", "echo claude 1.0\n");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("KORVEL_TOKEN");
    ::unsetenv("KORVEL_TAILSCALE_BIN");
    ::setenv("KORVEL_SYSTEM_ROOT", (root_ / "system").c_str(), 1);
    ::setenv("PATH", ((root_ / "path").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    (void)korvel({"daemon", "stop"});
    end_programs_under(root_);
    std::filesystem::remove_all(root_);
  }
  // Ends every program still running from below `folder` (a daemon that `daemon stop` cannot
  // name, its state folder refused), so that none outlives the folder it runs from: asked to
  // end (SIGTERM), then killed once ten seconds have passed.
  static void end_programs_under(const std::filesystem::path& folder) {
    const std::string prefix = folder.string() + "/";
    std::vector<pid_t> left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      std::error_code unreadable;
      const auto exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
      if (unreadable || !exe.string().starts_with(prefix)) continue;
      const pid_t pid = std::stoi(name);
      ::kill(pid, SIGTERM);
      left.push_back(pid);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const pid_t pid : left) {
      while (::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ::kill(pid, SIGKILL);
          (void)::waitpid(pid, nullptr, WNOHANG);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  platform::ChildResult korvel(const std::vector<std::string>& arguments) {
    auto result =
        platform::run_program(korvel::platform::local_boundary::Program::own(root_ / "bin/korvel"),
                              arguments, platform::RunOptions{std::chrono::seconds(120)});
    EXPECT_TRUE(result) << "korvel did not start";
    return result ? *result : platform::ChildResult{};
  }
  std::filesystem::path config() const { return root_ / "home/.config/korvel/config.toml"; }
  std::filesystem::path root_;
};

// A program the test started with one argument, ended (SIGTERM) and reaped when it goes.
class StartedProgram {
 public:
  StartedProgram(const std::filesystem::path& program, const char* argument) : pid_(::fork()) {
    if (pid_ == 0) {
      ::execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Started once it runs the program, not this test's copy of itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    while (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error) !=
               program &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  ~StartedProgram() {
    ::kill(pid_, SIGTERM);
    const auto end = testing::reap_within(pid_, std::chrono::seconds(10));
    EXPECT_EQ(end.signal, std::optional(SIGTERM)) << testing::describe(end);
  }

 private:
  pid_t pid_;
};

bool testnode_reads_configs() {
  auto help = platform::run_program(korvel::platform::local_boundary::Program::own(KORVEL_TESTNODE),
                                    {"--help"}, platform::RunOptions{std::chrono::seconds(10)});
  return help && (help->out + help->err).find("--config") != std::string::npos;
}

TEST_F(Machine, UserInstallStartsTheNodeAndDaemonCommandsFollowIt) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  std::string port = std::to_string(free_port());
  auto install = korvel({"install", "--user", "--non-interactive", "--pairing-code", "--bind",
                         "127.0.0.1", "--port", port, "--name", "test box"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  EXPECT_NE(install.out.find("Daemon started (supervised service korveld).\n"), std::string::npos);
  EXPECT_NE(install.out.find("Pairing link: korvel://pair?v=1&id="), std::string::npos)
      << install.out;
  EXPECT_NE(install.out.find("&name=test%20box&addr=127.0.0.1%3A" + port + "&code="),
            std::string::npos);
  std::string config_text = read_file(config());
  std::size_t token_at = config_text.find("token = \"");
  ASSERT_NE(token_at, std::string::npos);
  std::string token = config_text.substr(token_at + 9, 64);
  EXPECT_EQ(install.out.find(token), std::string::npos) << "the summary shows no token";

  auto running = korvel({"daemon", "status", "--json"});
  EXPECT_EQ(running.out,
            "{\"binary\":\"" + (root_ / "home/.local/share/korvel/korveld").string() +
                "\",\"config\":\"" + config().string() +
                "\",\"installed\":true,\"state\":\"running\",\"user_install\":true}\n");
  EXPECT_TRUE(korvel({"daemon", "status"}).out.ends_with("\nRunning:      yes\n"));
  auto stop = korvel({"daemon", "stop"});
  EXPECT_EQ(stop.out, "korveld is stopped.\n");
  EXPECT_NE(korvel({"daemon", "status", "--json"}).out.find("\"state\":\"stopped\""),
            std::string::npos);
  {
    // The desktop's own node runs a program of the same name from its own folder: it is not the
    // install's daemon.
    const auto desktops_node = root_ / "home/.local/share/dev.tessim.korvel/local-node/bin/korveld";
    std::filesystem::create_directories(desktops_node.parent_path());
    std::filesystem::copy_file("/bin/sleep", desktops_node);
    const StartedProgram running(desktops_node, "60");
    const auto status = korvel({"daemon", "status"});
    EXPECT_TRUE(status.out.ends_with("\nRunning:      no\n")) << status.out;
  }
  auto start = korvel({"daemon", "start"});
  EXPECT_EQ(start.out, "korveld is running.\n") << start.err;
  EXPECT_EQ(korvel({"daemon", "restart"}).out, "korveld restarted.\n");
  EXPECT_EQ(korvel({"daemon", "get-token"}).out, token + "\n");
  EXPECT_EQ(korvel({"daemon", "get-config"}).out, config_text);
}

// A terminal holder of the node (its program started with the word pty-hold, as the daemon starts
// one for each live session) keeps the user's session: `daemon stop`, `daemon start` and a
// reinstall end and start the daemon alone, and every holder's session answers after each.
TEST_F(Machine, TerminalHoldersKeepTheirSessionsThroughAStopAStartAndAReinstall) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  const std::string port = std::to_string(free_port());
  const std::vector<std::string> install_words{
      "install", "--user", "--non-interactive", "--bind", "127.0.0.1", "--port", port};
  auto install = korvel(install_words);
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const auto daemon = root_ / "home/.local/share/korvel/korveld";
  struct Held {
    std::unique_ptr<testing::ChildNode> holder;
    std::vector<std::string> reach;
    std::string session;
  };
  std::vector<Held> held;
  for (int i = 0; i < 2; ++i) {
    Held one;
    one.holder = std::make_unique<testing::ChildNode>(
        std::vector<std::string>{"pty-hold", "--port", "0", "--token", "held"}, daemon.string());
    ASSERT_NE(one.holder->port(), 0);
    one.reach = {"--host",  "127.0.0.1", "--port", std::to_string(one.holder->port()),
                 "--token", "held"};
    auto words = one.reach;
    words.insert(words.end(), {"new", "--name", "held-" + std::to_string(i)});
    auto made = korvel(words);
    const auto at = made.out.find("Session created: ");
    ASSERT_NE(at, std::string::npos) << made.out << made.err;
    one.session = made.out.substr(at + 17, 36);
    held.push_back(std::move(one));
  }
  const auto sessions_answering = [&] {
    std::size_t answering = 0;
    for (const Held& one : held) {
      auto words = one.reach;
      words.push_back("ls");
      auto listed = korvel(words);
      if (listed.exit_code == 0 && listed.out.find(one.session) != std::string::npos) ++answering;
    }
    return answering;
  };
  auto reinstall = install_words;
  reinstall.push_back("--reinstall");
  for (const auto& step : std::vector<std::vector<std::string>>{
           {"daemon", "stop"}, {"daemon", "start"}, reinstall, {"daemon", "restart"}}) {
    auto done = korvel(step);
    EXPECT_EQ(done.exit_code, 0) << step[0] << " " << step[1] << ": " << done.out << done.err;
    EXPECT_EQ(sessions_answering(), held.size()) << "after " << step[0] << " " << step[1];
    if (step[1] == "stop") {
      // The daemon ended: the holders running its program are no daemon of the service.
      EXPECT_NE(korvel({"daemon", "status", "--json"}).out.find("\"state\":\"stopped\""),
                std::string::npos);
      const std::string text = korvel({"daemon", "status"}).out;
      EXPECT_TRUE(text.ends_with("\nRunning:      no\n")) << text;
    }
  }
}

// The settings' top-level port line set to `port`, as an install on that port writes it.
void set_config_port(const std::filesystem::path& config, const std::string& port) {
  std::istringstream lines(read_file(config));
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    text += (line.starts_with("port = ") ? "port = " + port : line) + "\n";
  }
  std::ofstream(config, std::ios::trunc) << text;
}

// The variables that name a node for a command, none of which the user set here.
void name_no_node() {
  for (const char* name : {"KORVEL_HOST", "KORVEL_PORT", "KORVEL_NODES", "KORVEL_PROFILE",
                           "KORVEL_DAEMON_SOCKET", "KORVEL_TLS", "OLMET_HOST", "OLMET_PORT",
                           "OLMET_TOKEN", "OLMET_NODES", "OLMET_PROFILE", "OLMET_DAEMON_SOCKET"}) {
    ::unsetenv(name);
  }
}

// "Connect with: korvel ls" is true on the port the install chose: a command that names no node
// goes where the node of this machine listens, with its token: the access file the node wrote
// for this account first, else the port of its settings. Where nothing answers there, the command
// says that address.
TEST_F(Machine, ACommandNamingNoNodeGoesWhereTheInstalledNodeListens) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  name_no_node();
  const std::string port = std::to_string(free_port());
  auto install = korvel({"install", "--user", "--non-interactive", "--bind", "127.0.0.1", "--port",
                         port, "--name", "box"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  EXPECT_NE(install.out.find("\nConnect with:\n  korvel ls\n"), std::string::npos) << install.out;
  auto listed = korvel({"ls"});
  EXPECT_EQ(listed.exit_code, 0) << listed.status_text() << listed.err;

  const std::string token = korvel({"daemon", "get-token"}).out;
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(korvel({"daemon", "stop"}).success());
  const auto access = root_ / "home/.config/korvel/local-daemon.toml";
  {
    const auto record = root_ / "record.jsonl";
    testing::ChildNode elsewhere({"--host", "127.0.0.1", "--port", "0", "--token",
                                  token.substr(0, token.size() - 1), "--access-file",
                                  access.string(), "--record", record.string()});
    ASSERT_NE(elsewhere.port(), 0);
    auto there = korvel({"ls"});
    EXPECT_EQ(there.exit_code, 0) << there.status_text() << there.err;
    EXPECT_NE(read_file(record).find("\"type\""), std::string::npos) << "the access file's node";
  }
  std::filesystem::remove(access);
  auto down = korvel({"ls"});
  EXPECT_EQ(down.exit_code, 1) << down.status_text();
  EXPECT_NE(down.err.find("127.0.0.1:" + port), std::string::npos) << down.err;
}

// Where a profile or a variable would take `korvel ls` elsewhere, the summary names the command
// that reaches the new node and says what takes `korvel ls` away, and that command reaches it.
TEST_F(Machine, TheSummaryNamesTheNodeWhereAProfileOrAVariableLeadsElsewhere) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  name_no_node();
  const auto profiles = root_ / "home/.config/korvel/profiles.toml";
  std::filesystem::create_directories(profiles.parent_path());
  std::ofstream(profiles) << "default = \"far\"\n\n[profiles.far]\nhost = \"127.0.0.1\"\n"
                             "port = 1\ntoken = \"far-token\"\n";
  const std::string port = std::to_string(free_port());
  auto install = korvel({"install", "--user", "--non-interactive", "--bind", "127.0.0.1", "--port",
                         port, "--name", "box"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const std::string named = "\nConnect with:\n  korvel --host 127.0.0.1 --port " + port + " ls\n";
  EXPECT_NE(install.out.find(named + "(`korvel ls` alone goes elsewhere, as the default profile "
                                     "`far` points elsewhere.\nThe profile's token goes with that "
                                     "command too: give this node's with --token.)\n"),
            std::string::npos)
      << install.out;
  // The words are true: `korvel ls` dials the profile's node, the command named this one.
  EXPECT_EQ(korvel({"ls"}).exit_code, 1);
  const std::string config_text = read_file(config());
  const std::size_t token_at = config_text.find("token = \"");
  ASSERT_NE(token_at, std::string::npos);
  const std::string token = config_text.substr(token_at + 9, 64);
  EXPECT_EQ(korvel({"daemon", "get-token"}).out, token + "\n");
  auto reached = korvel({"--host", "127.0.0.1", "--port", port, "--token", token, "ls"});
  EXPECT_EQ(reached.exit_code, 0) << reached.status_text() << reached.err;

  // A variable that names a node: said by its name, profile or not.
  std::filesystem::remove(profiles);
  ::setenv("KORVEL_HOST", "127.0.0.2", 1);
  auto again = korvel({"install", "--user", "--non-interactive", "--reinstall", "--bind",
                       "127.0.0.1", "--port", port, "--name", "box"});
  ::unsetenv("KORVEL_HOST");
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find(named + "(`korvel ls` alone goes elsewhere, as KORVEL_HOST is set.)\n"),
            std::string::npos)
      << again.out;
}

// "korveld is running." only once the node answers on its port. A node whose port is held ends as
// it starts: the install and the start say the port is why (a port another account holds in the
// words a dial uses for it, where the test can play another account), and status says it does
// not run. On a free port it runs.
TEST_F(Machine, TheNodeIsSaidToRunOnlyOnceItAnswersOnItsPort) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  testing::SilentListener own;
  ASSERT_NE(own.port(), 0);
  const std::string port = std::to_string(own.port());
  const std::string taken =
      "korveld cannot listen: port " + port + " on this machine is taken by another program";
  auto install = korvel({"install", "--user", "--non-interactive", "--bind", "127.0.0.1", "--port",
                         port, "--name", "box"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  EXPECT_NE(install.out.find("Daemon not started: " + taken + "\n"), std::string::npos)
      << install.out;
  EXPECT_EQ(install.out.find("Daemon started"), std::string::npos) << install.out;
  const auto not_running = [&] {
    return korvel({"daemon", "status"}).out.ends_with("\nRunning:      no\n");
  };
  EXPECT_TRUE(not_running());

  auto start = korvel({"daemon", "start"});
  EXPECT_EQ(start.exit_code, 1) << start.out;
  EXPECT_EQ(start.out, "");
  EXPECT_TRUE(start.err.starts_with("Error: " + taken)) << start.err;
  EXPECT_TRUE(not_running());

  {
    testing::OtherAccountPort squatter;
    if (squatter.port() != 0) {
      const std::string held = std::to_string(squatter.port());
      set_config_port(config(), held);
      auto refused = korvel({"daemon", "start"});
      EXPECT_EQ(refused.exit_code, 1) << refused.out;
      EXPECT_EQ(refused.out, "");
      EXPECT_TRUE(refused.err.starts_with("Error: korveld cannot listen: port " + held +
                                          " on this machine is held by uid 65534 (nobody), "
                                          "another account than this one"))
          << refused.err;
      EXPECT_TRUE(not_running());
      EXPECT_EQ(squatter.finish(), "") << "nothing is sent to another account's port";
    }
  }

  set_config_port(config(), std::to_string(free_port()));
  auto running = korvel({"daemon", "start"});
  EXPECT_EQ(running.out, "korveld is running.\n") << running.err;
  EXPECT_EQ(korvel({"daemon", "restart"}).out, "korveld restarted.\n");
}

// The folders a user install makes hold the program the user's service runs, its state and its
// unit: nobody else may write to them (or look in) whatever the umask.
TEST_F(Machine, UserInstallFoldersAreTheOwnersAloneWhateverTheUmask) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  for (const char* umask : {"002", "000"}) {
    SCOPED_TRACE(std::string("umask ") + umask);
    std::filesystem::remove_all(root_ / "home");
    std::filesystem::create_directories(root_ / "home");
    const std::string port = std::to_string(free_port());
    auto install = platform::run_program(
        korvel::platform::local_boundary::Program::own("/bin/sh"),
        {"-c", std::string("umask ") + umask + "; exec \"$0\" \"$@\"",
         (root_ / "bin/korvel").string(), "install", "--user", "--non-interactive",
         "--pairing-code", "--bind", "127.0.0.1", "--port", port},
        platform::RunOptions{std::chrono::seconds(120)});
    ASSERT_TRUE(install);
    ASSERT_EQ(install->exit_code, 0) << install->out << install->err;
    int checked = 0;
    for (const char* folder :
         {".local/share/korvel", ".local/state/korvel", ".config/korvel", ".config/systemd/user"}) {
      struct stat info {};
      if (::stat((root_ / "home" / folder).c_str(), &info) != 0) continue;
      ++checked;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_GE(checked, 2);
    (void)korvel({"daemon", "stop"});
  }
}

// What a dotfiles manager keeps as links in the user's folders: the unit, the folder of units, the
// service's state folder and the install's program folder. The user's own link, in folders only
// the user may change, is followed by an install and a reinstall alike: the service is set up and
// started where the link leads, and the link stays a link. Where others may write the folder that
// holds the link, the link is refused in words and nothing goes through it.
TEST_F(Machine, UserInstallWritesThroughTheUsersOwnLinksAndRefusesOthers) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  namespace fs = std::filesystem;
  const fs::path home = root_ / "home";
  struct Kept {
    const char* what;
    const char* at;       // the link, in the home folder
    bool folder;          // it leads to a folder, else to the unit
    const char* written;  // what the install puts where the link leads
    // The words of an install where others may write the folder that holds the link.
    const char* refused;
  };
  const Kept kept[] = {
      {"the unit", ".config/systemd/user/korveld.service", false, "",
       "Could not set up autostart: "},
      {"the folder of units", ".config/systemd/user", true, "korveld.service",
       "Could not set up autostart: "},
      {"the state folder", ".local/state/korvel", true, "korveld.log",
       "The korveld service could not start the daemon, so the daemon runs outside it"},
      {"the program folder", ".local/share/korvel", true, "korveld",
       "was not used: another account"},
  };
  for (const bool loose : {false, true}) {
    for (const Kept& k : kept) {
      SCOPED_TRACE(std::string(k.what) + (loose ? ", in a folder others may write" : ""));
      // The daemon of the case before: one whose state folder was refused runs outside the
      // service, and `daemon stop` cannot name it.
      (void)korvel({"daemon", "stop"});
      end_programs_under(root_);
      fs::remove_all(home);
      fs::create_directories(home / "dot");
      fs::permissions(home / "dot", fs::perms::owner_all);
      const fs::path link = home / k.at;
      fs::create_directories(link.parent_path());
      const fs::path target = home / "dot" / link.filename();
      if (k.folder) {
        fs::create_directory(target);
        fs::permissions(target, fs::perms::owner_all);
      } else {
        std::ofstream(target) << "# kept\n";
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
      }
      fs::create_symlink(target, link);
      if (loose) fs::permissions(link.parent_path(), fs::perms::all);
      for (const char* run : {"install", "reinstall"}) {
        SCOPED_TRACE(run);
        std::vector<std::string> arguments{
            "install",   "--user", "--non-interactive",        "--bind",
            "127.0.0.1", "--port", std::to_string(free_port())};
        if (std::string_view(run) == "reinstall") arguments.push_back("--reinstall");
        const auto install = korvel(arguments);
        const std::string said = install.out + install.err;
        EXPECT_EQ(install.signal, 0);
        EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
        if (!loose) {
          ASSERT_EQ(install.exit_code, std::optional(0)) << said;
          EXPECT_NE(install.out.find("Daemon started (supervised service korveld).\n"),
                    std::string::npos)
              << said;
          EXPECT_EQ(said.find("Could not set up autostart"), std::string::npos) << said;
          const fs::path written = k.folder ? target / k.written : target;
          EXPECT_TRUE(fs::is_regular_file(written)) << written;
          if (!k.folder) {
            EXPECT_NE(read_file(target).find("ExecStart="), std::string::npos);
          }
        } else {
          // A reinstall stops the daemon first: one the service's refused state folder cannot
          // name is not stopped, and the reinstall ends there in the same words.
          if (std::string_view(run) == "install") {
            EXPECT_NE(said.find(k.refused), std::string::npos) << said;
          }
          EXPECT_TRUE(said.find("another account may") != std::string::npos ||
                      said.find("is writable by group or others") != std::string::npos)
              << said;
          EXPECT_EQ(said.find("No such file or directory"), std::string::npos) << said;
          if (k.folder) {
            EXPECT_TRUE(fs::is_empty(target)) << "something went through the link";
          } else {
            EXPECT_EQ(read_file(target), "# kept\n");
          }
        }
      }
    }
  }
}

TEST_F(Machine, InstallWritesAnOwnerOnlyConfigAndNeverShowsTheSecret) {
  const std::string secret = "correct horse battery staple 42";
  ::setenv("KORVEL_LOG", "trace", 1);
  auto install = korvel({"install", "--user", "--non-interactive", "--json", "--user-secret",
                         secret, "--port", "9555"});
  ASSERT_EQ(install.exit_code, 0) << install.err;
  EXPECT_EQ(install.out.find(secret), std::string::npos);
  EXPECT_EQ(install.err.find(secret), std::string::npos);
  EXPECT_EQ(
      install.err,
      "warning: other local users can read --user-secret in the process list; prefer a pairing "
      "code, or set a password later with `korvel pairing set`\n");
  EXPECT_EQ(install.out.rfind("{\"binary\":", 0), 0u);
  EXPECT_NE(install.out.find("\"pairing_code\":null,\"pairing_expires_at\":null,\"port\":9555,"),
            std::string::npos);
  std::string text = read_file(config());
  EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_NE(text.find("[pairing]\n"), std::string::npos);
  EXPECT_NE(text.find("kind = \"custom\"\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(config()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // --json never starts the daemon.
  EXPECT_NE(korvel({"daemon", "status", "--json"}).out.find("\"state\":\"stopped\""),
            std::string::npos);
}

TEST_F(Machine, MachineWideInstallRefusesAnExistingNode) {
  std::string port = std::to_string(free_port());
  auto first = korvel({"install", "--non-interactive", "--json", "--port", port});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(std::filesystem::exists(root_ / "system/etc/korvel/config.toml"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "system/etc/systemd/system/korveld.service"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "system/opt/korvel/korveld"));
  auto second = korvel({"install", "--non-interactive", "--port", port});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("korveld is already installed here. Pass --reinstall"),
            std::string::npos)
      << second.err;
  // The report goes also to the empty file of the caller's own it was handed, for a caller that
  // cannot read this error output; a file that is not the fresh one handed over is not written.
  const std::filesystem::path reports = root_ / "reports";
  std::filesystem::create_directory(reports);
  std::filesystem::permissions(reports, std::filesystem::perms::owner_all);
  const std::filesystem::path report = reports / "installer-error";
  std::ofstream(report).close();
  std::filesystem::permissions(
      report, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto handed =
        korvel({"install", "--non-interactive", "--port", port, "--error-file", report.string()});
    EXPECT_EQ(handed.exit_code, 1);
    EXPECT_NE(handed.err.find("korveld is already installed here. Pass --reinstall"),
              std::string::npos)
        << handed.err;
    std::ifstream in(report);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept.rfind("Error: ", 0), 0u) << kept;
    EXPECT_NE(kept.find("korveld is already installed here. Pass --reinstall"), std::string::npos);
    EXPECT_EQ(kept.find("Error: ", 1), std::string::npos) << "written once: " << kept;
    EXPECT_EQ(handed.err.find("warning: writing the error report to " + report.string() +
                              ": it is not empty"),
              run == 0 ? std::string::npos : 0u)
        << handed.err;
  }
  auto doctor = korvel({"doctor"});
  EXPECT_EQ(doctor.out.rfind("Local install\n  [FAIL] korveld service - stopped, " +
                                 (root_ / "system/opt/korvel/korveld").string() + ", config " +
                                 (root_ / "system/etc/korvel/config.toml").string() + "\n",
                             0),
            0u)
      << doctor.out;
  EXPECT_NE(
      doctor.out.find("The korveld service is installed but not running.\n\nRun `korvel doctor "
                      "--fix` as root (sudo) to start the korveld service.\n"),
      std::string::npos);
}

// A failed install's report goes into no file of the kernel's own file systems it is handed, its
// own name or a setting of sysfs: it says why in its warning, and its error stays the install's.
TEST_F(Machine, AFailedInstallsReportGoesIntoNoFileOfTheKernels) {
  for (const auto& [type, given] :
       {std::pair{"proc", "/proc/self/comm"}, std::pair{"sysfs", "/sys/kernel/uevent_seqnum"}}) {
    SCOPED_TRACE(given);
    auto run =
        korvel({"install", "--non-interactive", "--user-secret", "short", "--error-file", given});
    EXPECT_EQ(run.exit_code, std::optional(1)) << run.err;
    const std::string folder = std::filesystem::path(given).parent_path().string();
    EXPECT_NE(run.err.find("warning: writing the error report to " + std::string(given) +
                           ": the folder " + folder + " is on " + type +
                           ", a file system of the kernel's own whose files are its settings "
                           "and views, not on one that stores files; nothing was written\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Error: --user-secret"), std::string::npos) << run.err;
  }
}

TEST_F(Machine, DoctorOnACleanMachine) {
  auto doctor = korvel({"doctor"});
  EXPECT_EQ(doctor.exit_code, 0);
  EXPECT_EQ(doctor.out.rfind(
                "Local install\n  [MISS] korveld service - not installed\n\nNo Korvel daemon "
                "is installed on this machine. Run `korvel install` to set one up.\n",
                0),
            0u)
      << doctor.out;
  auto status = korvel({"daemon", "status", "--json"});
  EXPECT_EQ(status.out,
            "{\"binary\":null,\"config\":null,\"installed\":false,\"state\":\"missing\",\"user_"
            "install\":false}\n");
  auto start = korvel({"daemon", "start"});
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_NE(
      start.err.find("no korveld service is installed on this machine (run `korvel install`)"),
      std::string::npos);
}

TEST_F(Machine, CertificateNamesAreCheckedBeforeTailscaleRuns) {
  std::filesystem::create_directories(config().parent_path());
  std::ofstream(config()) << "port = 9178\n\n[cluster]\npeer_port = 9179\n";
  std::filesystem::path log = root_ / "tailscale.log";
  write_script(root_ / "path/tailscale",
               "echo \"$@\" >> " + log.string() +
                   "\nif [ \"$1\" = status ]; then echo '{\"Self\":{\"DNSName\":\"" +
                   "../../evil.\"}}'; fi\n"
                   "if [ \"$1\" = cert ]; then echo cert > \"$3\"; echo key > \"$5\"; fi\n");
  for (const char* name : {"a/b", "../x", ".hidden", "a..b", "bad\nname"}) {
    auto refused = korvel({"cert", "--name", name});
    EXPECT_EQ(refused.exit_code, 1) << name;
    EXPECT_NE(refused.err.find("cannot be a file name"), std::string::npos) << refused.err;
  }
  EXPECT_FALSE(std::filesystem::exists(log)) << "tailscale ran for a refused name";
  auto detected = korvel({"cert"});
  EXPECT_EQ(detected.exit_code, 1);
  EXPECT_NE(detected.err.find("cannot be a file name"), std::string::npos);
  EXPECT_EQ(read_file(log).find("cert "), std::string::npos);

  auto issued = korvel({"cert", "--name", "box.tail1.ts.net"});
  ASSERT_EQ(issued.exit_code, 0) << issued.err;
  std::filesystem::path tls = config().parent_path() / "tls";
  EXPECT_EQ(read_file(tls / "box.tail1.ts.net.crt"), "cert\n");
  EXPECT_EQ(read_file(config()), "port = 9178\n\ntls_cert = \"" +
                                     (tls / "box.tail1.ts.net.crt").string() + "\"\ntls_key = \"" +
                                     (tls / "box.tail1.ts.net.key").string() +
                                     "\"\n[cluster]\npeer_port = 9179\n");
}

// The node's settings folder and its tls folder name the key the node serves with: one another
// account made or may write is refused in words before tailscale writes anything into it.
TEST_F(Machine, CertificateFoldersAreCheckedBeforeAnythingIsWritten) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  struct Case {
    const char* what;
    mode_t settings_mode;
    std::optional<uid_t> tls_owner;  // none: no tls folder yet
    mode_t tls_mode;
    const char* refusal;  // none: issued
  };
  const Case cases[] = {
      {"a settings folder others may write", 0777, std::nullopt, 0,
       "is writable by group or others"},
      {"a tls folder of another account", 0700, 65534, 0700, "belongs to another user (uid 65534)"},
      {"the user's own tls folder others may write", 0700, 0, 0777,
       "is writable by group or others"},
      {"the user's own private folders", 0700, 0, 0700, nullptr},
      {"a tls folder yet to be made", 0700, std::nullopt, 0, nullptr},
  };
  const std::filesystem::path settings = config().parent_path();
  const std::filesystem::path tls = settings / "tls";
  const std::filesystem::path log = root_ / "tailscale.log";
  write_script(root_ / "path/tailscale",
               "echo \"$@\" >> " + log.string() +
                   "\nif [ \"$1\" = cert ]; then echo cert > \"$3\"; echo key > \"$5\"; fi\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(settings);
    std::filesystem::remove(log);
    std::filesystem::create_directories(settings);
    ASSERT_EQ(::chmod(settings.c_str(), c.settings_mode), 0);
    std::ofstream(config()) << "port = 9178\n";
    if (c.tls_owner) {
      std::filesystem::create_directory(tls);
      ASSERT_EQ(::chown(tls.c_str(), *c.tls_owner, *c.tls_owner), 0);
      ASSERT_EQ(::chmod(tls.c_str(), c.tls_mode), 0);
    }
    auto run = korvel({"cert", "--name", "box.tail1.ts.net"});
    if (c.refusal) {
      EXPECT_EQ(run.exit_code, 1) << run.err;
      EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
      EXPECT_EQ(read_file(log).find("cert "), std::string::npos) << "tailscale wrote the key";
      EXPECT_FALSE(std::filesystem::exists(tls / "box.tail1.ts.net.key"));
      EXPECT_EQ(read_file(config()), "port = 9178\n");
    } else {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(read_file(tls / "box.tail1.ts.net.key"), "key\n");
      struct stat info {};
      ASSERT_EQ(::stat(tls.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      ASSERT_EQ(::stat((tls / "box.tail1.ts.net.key").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      std::vector<std::string> held;
      for (const auto& entry : std::filesystem::directory_iterator(tls)) {
        held.push_back(entry.path().filename().string());
      }
      std::sort(held.begin(), held.end());
      EXPECT_EQ(held, (std::vector<std::string>{"box.tail1.ts.net.crt", "box.tail1.ts.net.key"}));
    }
  }
}

// A renewal takes away what runs that ended left in the tls folder (an issuing folder, which holds
// a copy of the key, and a pair no settings name), and never what a run still going holds: here
// this test's own process, named as a run by its id and start.
TEST_F(Machine, ARenewalKeepsWhatARunStillGoingHoldsInTheTlsFolder) {
  const std::filesystem::path settings = config().parent_path();
  const std::filesystem::path tls = settings / "tls";
  std::filesystem::create_directories(tls);
  std::filesystem::permissions(settings, std::filesystem::perms(0700));
  std::filesystem::permissions(tls, std::filesystem::perms(0700));
  write_script(root_ / "path/tailscale",
               "if [ \"$1\" = cert ]; then echo cert2 > \"$3\"; echo key2 > \"$5\"; fi\n");
  std::ofstream(tls / "box.tail1.ts.net.crt") << "cert1\n";
  std::ofstream(tls / "box.tail1.ts.net.key") << "key1\n";
  std::ofstream(config()) << "port = 9178\ntls_cert = \"" << (tls / "box.tail1.ts.net.crt").string()
                          << "\"\ntls_key = \"" << (tls / "box.tail1.ts.net.key").string()
                          << "\"\n";
  std::filesystem::permissions(config(), std::filesystem::perms(0600));
  const std::string live = files::run_text(files::this_run());
  const std::string ended = "999999999-1";
  for (const std::string& run : {live, ended}) {
    std::filesystem::create_directory(tls / (".issuing-" + run));
    std::ofstream(tls / (".issuing-" + run) / "box.tail1.ts.net.key") << "a copy of a key\n";
    std::ofstream(tls / ("box.tail1.ts.net." + run + ".17.crt")) << "placed\n";
    std::ofstream(tls / ("box.tail1.ts.net." + run + ".17.key")) << "placed\n";
  }
  auto run = korvel({"cert", "--name", "box.tail1.ts.net"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(tls / (".issuing-" + live) / "box.tail1.ts.net.key"));
  EXPECT_TRUE(std::filesystem::exists(tls / ("box.tail1.ts.net." + live + ".17.crt")));
  EXPECT_TRUE(std::filesystem::exists(tls / ("box.tail1.ts.net." + live + ".17.key")));
  EXPECT_FALSE(std::filesystem::exists(tls / (".issuing-" + ended)));
  EXPECT_FALSE(std::filesystem::exists(tls / ("box.tail1.ts.net." + ended + ".17.crt")));
  EXPECT_FALSE(std::filesystem::exists(tls / ("box.tail1.ts.net." + ended + ".17.key")));
}

TEST_F(Machine, LocalNodeSetupPromoteRollsBackAndDemote) {
  std::filesystem::path dir = root_ / "app-node";
  std::filesystem::path code = root_ / "code.txt";
  std::ofstream(code) << "abcde-fghjk-mnpqr-stvwx\n";
  auto setup =
      korvel({"local-node", "setup", "--dir", dir.string(), "--pairing-code-file", code.string()});
  ASSERT_EQ(setup.exit_code, 0) << setup.err;
  EXPECT_EQ(setup.out, "{\"daemon\":\"" + (dir / "bin/korveld").string() + "\",\"config\":\"" +
                           (dir / "config/config.toml").string() +
                           "\",\"version\":\"1.15.71\",\"config_written\":true}\n");
  EXPECT_FALSE(std::filesystem::exists(code));
  std::string before = read_file(dir / "config/config.toml");
  EXPECT_EQ(before.rfind("managed_by_app = true\nbind = \"127.0.0.1\"\nport = 9178\n", 0), 0u);

  // A registration that cannot be written leaves the config exactly as it was.
  std::filesystem::create_directories(root_ / "home/.config/systemd");
  std::ofstream(root_ / "home/.config/systemd/user") << "not a folder";
  auto failed = korvel({"local-node", "promote", "--dir", dir.string(), "--network"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(read_file(dir / "config/config.toml"), before);

  std::filesystem::remove(root_ / "home/.config/systemd/user");
  auto promoted = korvel({"local-node", "promote", "--dir", dir.string(), "--network"});
  ASSERT_EQ(promoted.exit_code, 0) << promoted.err;
  EXPECT_EQ(promoted.out, "{\"autostart\":\"starts when you log in\",\"started\":false}\n");
  std::string after = read_file(dir / "config/config.toml");
  EXPECT_EQ(after.find("managed_by_app"), std::string::npos);
  EXPECT_NE(after.find("bind = \"0.0.0.0\""), std::string::npos);
  auto refused = korvel({"local-node", "setup", "--dir", dir.string()});
  EXPECT_NE(refused.err.find("runs on its own (promoted)"), std::string::npos);

  auto demoted = korvel({"local-node", "demote", "--dir", dir.string()});
  ASSERT_EQ(demoted.exit_code, 0) << demoted.err;
  EXPECT_EQ(demoted.out, "");
  std::string back = read_file(dir / "config/config.toml");
  EXPECT_NE(back.find("managed_by_app = true"), std::string::npos);
  EXPECT_NE(back.find("auto_check = false"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(root_ / "home/.config/systemd/user/korveld.service"));
}

// Every file of the tree under `folder`, by its path there, with its bytes.
std::map<std::string, std::string> tree_of(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string at = std::filesystem::relative(entry.path(), folder).string();
    tree[at] = entry.is_regular_file() ? read_file(entry.path()) : std::string("(folder)");
  }
  return tree;
}

// A pairing code file handed to an install, a set-up or a promote is judged before anything is
// made: refused in words, it leaves the install's settings folder and the local node's folder
// unmade, a node's settings as they were, no autostart, and the file where it was.
TEST_F(Machine, ARefusedPairingCodeFileLeavesNothingMade) {
  const std::filesystem::path codes = root_ / "codes";
  std::filesystem::create_directories(codes);
  std::filesystem::permissions(codes, std::filesystem::perms::owner_all);
  std::ofstream(codes / "sound") << "abcde-fghjk-mnpqr-stvwx\n";
  std::filesystem::permissions(codes / "sound", std::filesystem::perms(0600));
  const std::filesystem::path promoted_node = root_ / "promoted";
  auto set_up = korvel({"local-node", "setup", "--dir", promoted_node.string()});
  ASSERT_EQ(set_up.exit_code, 0) << set_up.err;
  const auto node_before = tree_of(promoted_node);
  const std::filesystem::path autostart = root_ / "home/.config/systemd/user/korveld.service";

  struct Handed {
    const char* what;
    const char* refusal;
    bool link;  // a link to a sound code file, else a file that holds no code
  };
  const Handed handed[] = {
      {"a file that holds no code", "the pairing code in ", false},
      {"a link to a code file", "it is a symbolic link, which is not followed", true},
  };
  for (const Handed& h : handed) {
    SCOPED_TRACE(h.what);
    const std::filesystem::path code = codes / "code";
    std::filesystem::remove(code);
    if (h.link) {
      std::filesystem::create_symlink(codes / "sound", code);
    } else {
      std::ofstream(code) << "not a code\n";
      std::filesystem::permissions(code, std::filesystem::perms(0600));
    }
    struct Run {
      std::vector<std::string> arguments;
      std::filesystem::path unmade;  // none where the run's folder is there before it
    };
    const Run runs[] = {
        {{"install", "--user", "--non-interactive", "--bind", "127.0.0.1", "--pairing-code-file",
          code.string()},
         config().parent_path()},
        {{"local-node", "setup", "--dir", (root_ / "node").string(), "--pairing-code-file",
          code.string()},
         root_ / "node"},
        {{"local-node", "promote", "--dir", promoted_node.string(), "--pairing-code-file",
          code.string()},
         {}},
    };
    for (const Run& run : runs) {
      SCOPED_TRACE(run.arguments[0] + " " + run.arguments[1]);
      const auto refused = korvel(run.arguments);
      EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
      EXPECT_NE(refused.err.find(h.refusal), std::string::npos) << refused.err;
      if (!run.unmade.empty()) {
        EXPECT_FALSE(std::filesystem::exists(run.unmade)) << run.unmade << " was made";
      }
      EXPECT_EQ(tree_of(promoted_node), node_before);
      EXPECT_FALSE(std::filesystem::exists(autostart));
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(code)));
    }
  }
}

// A folder named by one relative step lies in the current folder, which is looked at as the
// folder above it.
TEST_F(Machine, LocalNodeSetupTakesAFolderOfOneRelativeStep) {
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  auto setup = korvel({"local-node", "setup", "--dir", "rel-node"});
  std::filesystem::current_path(was);
  ASSERT_EQ(setup.exit_code, 0) << setup.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "rel-node/bin/korveld"));
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "rel-node/config/config.toml"));
}

// What another account could have put where the node's settings are, each undone after its row.
struct Planted {
  const char* what;
  std::function<void(const std::filesystem::path& file)> plant;
  std::function<void(const std::filesystem::path& file)> undo;
  const char* words;
};

constexpr uid_t kOtherAccount = 65534;

std::vector<Planted> planted_by_another_account() {
  const auto own = [](const std::filesystem::path& path) {
    ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0) << path;
  };
  const auto other = [](const std::filesystem::path& path) {
    ASSERT_EQ(::chown(path.c_str(), kOtherAccount, kOtherAccount), 0) << path;
  };
  const auto mode = [](mode_t bits) {
    return [bits](const std::filesystem::path& path) { ASSERT_EQ(::chmod(path.c_str(), bits), 0); };
  };
  return {
      {"a file of another account", other, own, "belongs to another user (uid 65534)"},
      {"a file others may write", mode(0622), mode(0600), "is writable by group or others"},
      {"a folder of another account",
       [=](const std::filesystem::path& file) { other(file.parent_path()); },
       [=](const std::filesystem::path& file) { own(file.parent_path()); },
       "belongs to another user (uid 65534)"},
      {"a link to a file of another account",
       [=](const std::filesystem::path& file) {
         std::filesystem::path real = file;
         real += ".real";
         std::filesystem::rename(file, real);
         other(real);
         std::filesystem::create_symlink(real, file);
       },
       [=](const std::filesystem::path& file) {
         std::filesystem::path real = file;
         real += ".real";
         std::filesystem::remove(file);
         own(real);
         std::filesystem::rename(real, file);
       },
       "belongs to another user (uid 65534)"},
      // The group of the account nobody, which other accounts have as theirs too.
      {"a folder a group others are in may write",
       [=](const std::filesystem::path& file) {
         mode(0770)(file.parent_path());
         ASSERT_EQ(::chown(file.parent_path().c_str(), static_cast<uid_t>(-1), kOtherAccount), 0);
       },
       [=](const std::filesystem::path& file) {
         mode(0700)(file.parent_path());
         ASSERT_EQ(::chown(file.parent_path().c_str(), static_cast<uid_t>(-1), ::getgid()), 0);
       },
       "is writable by group or others"},
  };
}

// The node's settings hold its token: whoever else could have written them could choose the token
// (and the address) a command takes, so another account's are refused in words and their token is
// neither shown nor used; the user's own are read.
TEST_F(Machine, NodeSettingsAnotherAccountCouldHaveWrittenAreRefused) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const std::string planted_token = "planted-token-0123456789";
  std::filesystem::create_directories(config().parent_path());
  std::filesystem::permissions(config().parent_path(), std::filesystem::perms(0700));
  std::ofstream(config()) << "port = 9\nbind = \"127.0.0.1\"\ntoken = \"" << planted_token
                          << "\"\n";
  std::filesystem::permissions(config(), std::filesystem::perms(0600));
  for (const Planted& row : planted_by_another_account()) {
    SCOPED_TRACE(row.what);
    row.plant(config());
    const auto shown = korvel({"daemon", "get-config"});
    EXPECT_EQ(shown.exit_code, std::optional(1)) << shown.status_text();
    EXPECT_EQ(shown.out, "");
    EXPECT_NE(shown.err.find(row.words), std::string::npos) << shown.err;
    const auto token = korvel({"daemon", "get-token"});
    EXPECT_EQ(token.exit_code, std::optional(1)) << token.status_text();
    // Why the settings were not read, in the words of get-config, not "has no token".
    EXPECT_NE(token.err.find(config().string() + " was not read\n"), std::string::npos)
        << token.err;
    EXPECT_NE(token.err.find(row.words), std::string::npos) << token.err;
    EXPECT_EQ(token.err.find("has no token"), std::string::npos) << token.err;
    // A connected command falls back to the node's settings for its token and says why not.
    const auto listed = korvel({"ls"});
    EXPECT_EQ(listed.exit_code, std::optional(1)) << listed.status_text();
    EXPECT_NE(listed.err.find(row.words), std::string::npos) << listed.err;
    for (const auto* run : {&shown, &token, &listed}) {
      EXPECT_EQ((run->out + run->err).find(planted_token), std::string::npos)
          << run->out << run->err;
    }
    row.undo(config());
  }
  const auto own = korvel({"daemon", "get-token"});
  EXPECT_EQ(own.exit_code, std::optional(0)) << own.err;
  EXPECT_EQ(own.out, planted_token + "\n");
}

// `local-node setup` makes the node's folders private when it makes them, and refuses them as it
// finds them otherwise: one others may write, one that is another account's, or not a folder,
// fails the set-up in words before anything is read, written or copied into it, and is left as
// it was (never made private and then used: another account may have put something in it).
TEST_F(Machine, LocalNodeSetupMakesTheNodeFoldersPrivateOrRefusesThem) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const std::filesystem::path dir = root_ / "app-node";
  const std::vector<std::filesystem::path> folders{dir, dir / "config", dir / "bin"};
  struct Case {
    const char* what;
    std::function<void()> lay_out;
    const char* error;  // none: the set-up succeeds
  };
  const auto each_folder = [&](mode_t mode) {
    return [&, mode] {
      for (const auto& folder : folders) {
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
      }
    };
  };
  const std::vector<Case> cases{
      {"none there yet", [] {}, nullptr},
      {"each the user's own", each_folder(0700), nullptr},
      {"each writable by all", each_folder(0777), "is writable by group or others"},
      {"each writable by a group others are in",
       [&] {
         each_folder(0770)();
         for (const auto& folder : folders) {
           ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), kOtherAccount), 0);
         }
       },
       "is writable by group or others"},
      {"the settings' folder another account's",
       [&] {
         each_folder(0700)();
         ASSERT_EQ(::chown((dir / "config").c_str(), kOtherAccount, kOtherAccount), 0);
       },
       "belongs to another user (uid 65534)"},
      {"the node folder another account's, writable by all",
       [&] {
         each_folder(0777)();
         ASSERT_EQ(::chown(dir.c_str(), kOtherAccount, kOtherAccount), 0);
       },
       "belongs to another user (uid 65534)"},
      {"the programs' folder a file",
       [&] {
         std::filesystem::create_directories(dir);
         std::ofstream(dir / "bin") << "not a folder";
       },
       "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    c.lay_out();
    const auto setup = korvel({"local-node", "setup", "--dir", dir.string()});
    if (c.error) {
      EXPECT_EQ(setup.exit_code, std::optional(1)) << setup.status_text();
      EXPECT_EQ(setup.out, "");
      EXPECT_NE(setup.err.find(c.error), std::string::npos) << setup.err;
      EXPECT_FALSE(std::filesystem::exists(dir / "config/config.toml"));
      EXPECT_FALSE(std::filesystem::exists(dir / "bin/korveld"));
      if (std::string(c.what).starts_with("each writable")) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        EXPECT_NE(info.st_mode & 07777, 0700u) << "a loose folder was made private and used";
      }
      continue;
    }
    EXPECT_EQ(setup.exit_code, std::optional(0)) << setup.status_text() << setup.err;
    for (const auto& folder : folders) {
      struct stat info {};
      ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_EQ(setup.err.find("writable by group or others"), std::string::npos) << setup.err;
  }
}

TEST_F(Machine, VersionNamesTheInstalledDaemon) {
  auto version = korvel({"version"});
  EXPECT_EQ(version.out, "korvel (CLI):  v1.15.71\nplatform:      windows-x64\n");
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

constexpr const char* kClusterFixture = R"({
  "cluster_status": [{"type": "cluster_status", "cluster": {
    "node_id": "00000000-0000-4000-8000-0000000000aa", "display_name": "alpha\u202e",
    "version": "1.15.71",
    "storage": null, "unowned_peer_addresses": ["10.0.0.9:9178"],
    "peers": [
      {"id": "00000000-0000-4000-8000-000000000001", "display_name": "old", "role": "leader",
       "address": "BoxA:9178", "peer_address": "", "connected": false, "storage": null},
      {"id": "00000000-0000-4000-8000-000000000002", "display_name": "new\u001b[2J", "role": "leader",
       "address": "boxa:9200", "peer_address": "", "connected": true, "version": "1.15.70",
       "storage": null}]}}],
  "get_ai_setup": [{"type": "ai_setup", "status": {
    "node_name": "alpha", "user": "ann", "enabled": false, "agent_sync": "two_way",
    "cli_auto_update": true, "backup": {},
    "checks": [{"key": "mcp", "label": "MCP registration", "state": "ok"},
               {"key": "mem", "label": "Memory sync", "state": "missing", "detail": "not set up"}]}}]
})";

TEST_F(Machine, DoctorChecksTheClusterAndTheAiSetupOfTheNode) {
  std::ofstream(root_ / "fixture.json") << kClusterFixture;
  testing::ChildNode node(
      {"--port", "0", "--token", "doctor-token", "--fixture", (root_ / "fixture.json").string()});
  ASSERT_GT(node.port(), 0);
  auto doctor = korvel({"--host", "127.0.0.1", "--port", std::to_string(node.port()), "--token",
                        "doctor-token", "doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.err;
  const std::string expected =
      "Local install\n  [MISS] korveld service - not installed\n\nNo Korvel daemon is installed on "
      "this machine. Run `korvel install` to set one up.\n\n"
      "Cluster from alpha\\u{202e} (1.15.71): 1 of 2 peers connected\n"
      "  [WARN] old is offline and its host boxa now runs new\\x1b[2J: a leftover entry from a "
      "reinstall or re-adoption\n"
      "  [WARN] 10.0.0.9:9178 is in the cluster roster but no known node answers there: an "
      "address-only entry left by a retired machine, dialed on every start\n"
      "  [WARN] new\\x1b[2J runs 1.15.70, this node 1.15.71; mixed versions are not supported and "
      "can "
      "break terminals and agents\n"
      "\nRun `korvel doctor --fix` in a terminal to repair the cluster entries.\n\n"
      "AI setup on alpha (agents run as ann) - turned off\n"
      "  [ok  ] MCP registration\n"
      "  [MISS] Memory sync - not set up\n"
      "\nRun `korvel doctor --fix` to repair.\n";
  EXPECT_EQ(doctor.out, expected);
  // --fix from a pipe asks nothing and repairs nothing.
  auto fix = korvel({"--host", "127.0.0.1", "--port", std::to_string(node.port()), "--token",
                     "doctor-token", "doctor", "--fix"});
  EXPECT_NE(fix.out.find("Not repaired: each cluster repair needs a yes at a terminal."),
            std::string::npos)
      << fix.out;
}

TEST_F(Machine, DoctorWithoutANodeSaysTheClusterWasNotChecked) {
  auto doctor = korvel(
      {"--host", "127.0.0.1", "--port", std::to_string(free_port()), "--token", "t", "doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.err;
  // Both steps are reported, each with the connection's context and its causes.
  const std::size_t cluster = doctor.out.find(
      "\n\nCluster: not checked - connecting to Korvel "
      "daemon: failed to connect to ");
  ASSERT_NE(cluster, std::string::npos) << doctor.out;
  const std::size_t ai = doctor.out.find(
      "\n\nAI setup: not checked - connecting to Korvel "
      "daemon: failed to connect to ",
      cluster);
  ASSERT_NE(ai, std::string::npos) << doctor.out;
  EXPECT_TRUE(doctor.out.ends_with("\n")) << doctor.out;
  EXPECT_EQ(doctor.out.find('\n', cluster + 2), ai) << doctor.out;
  EXPECT_EQ(doctor.out.find('\n', ai + 2), doctor.out.size() - 1) << doctor.out;

  // With no token anywhere the settings are not resolved, and both steps say why.
  auto tokenless = korvel({"--host", "127.0.0.1", "--port", std::to_string(free_port()), "doctor"});
  EXPECT_EQ(tokenless.exit_code, 0) << tokenless.err;
  const std::string why =
      "no daemon token: run inside a Korvel session, pass --token, or let the local Korvel "
      "daemon finish setting up (korvel doctor)";
  EXPECT_TRUE(tokenless.out.ends_with("\n\nCluster: not checked - " + why +
                                      "\n\nAI setup: not checked - " + why + "\n"))
      << tokenless.out;
}

}  // namespace
}  // namespace korvel

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>

namespace korvel {
namespace {

// korvel on a pseudo-terminal: each answer is typed once its prompt has appeared, as a person
// would, so what the terminal echoes is exactly what a person would see.
class Terminal {
 public:
  Terminal(const std::string& program, std::vector<std::string> arguments) {
    pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  // A program the test did not see to its end is killed on purpose.
  ~Terminal() {
    korvel::testing::kill_on_purpose(pid_, "korvel on the terminal");
    if (fd_ >= 0) ::close(fd_);
  }
  // Reads until `text` has appeared (or 30 s pass, or the program ends).
  bool wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen_.find(text, searched_) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !read_some()) return false;
    }
    searched_ = seen_.find(text, searched_) + text.size();
    return true;
  }
  void type(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(fd_, text.data(), text.size());
  }
  int finish() {
    while (read_some()) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  bool read_some() {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, 30000) <= 0) return false;
    char buffer[4096];
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
  std::size_t searched_ = 0;
};

TEST_F(Machine, InteractiveWizardReadsTheTokenWithoutEcho) {
  const std::string token = "typed-token-" + std::to_string(::getpid());
  Terminal wizard((root_ / "bin/korvel").string(), {"install", "--user"});
  const std::vector<std::pair<std::string, std::string>> answers{
      {"Node display name [", "wizard box"},
      {"Port [", "+9744"},
      {"Bind address [0.0.0.0]: ", "127.0.0.1"},
      {"Auth token (blank to auto-generate): ", token},
      {"Create a pairing code so the app or another node can adopt this one? [Y/n]: ", "no"},
      {"Default working directory (blank for none): ", ""},
      {"Enable cluster mode? [y/N]: ", "YES"},
      {"  Cluster token (shared secret): ", "cluster-secret"},
      {"  Peer port [9745]: ", ""},
      {"  Peer addresses (comma-separated host:port, blank for none): ", " a:1 , ,b:2,"},
      {"  Advertise addresses (comma-separated host:port list, blank to auto): ", ""},
      {"Install directory [", ""},
      {"Start daemon now? [Y/n]: ", "n"},
  };
  for (const auto& [prompt, answer] : answers) {
    ASSERT_TRUE(wizard.wait_for(prompt)) << "no prompt " << prompt << " in:\n" << wizard.seen();
    wizard.type(answer);
  }
  EXPECT_EQ(wizard.finish(), 0) << wizard.seen();
  EXPECT_EQ(wizard.seen().find(token), std::string::npos) << "the token was echoed";
  EXPECT_EQ(wizard.seen().find("cluster-secret"), std::string::npos);
  std::string text = read_file(config());
  EXPECT_NE(text.find("bind = \"127.0.0.1\"\nport = 9744\ntoken = \"" + token +
                      "\"\ndisplay_name = \"wizard box\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          "[cluster]\ncluster_token = \"cluster-secret\"\npeer_port = 9745\npeers = [\"a:1\", "
          "\"b:2\"]\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("[pairing]"), std::string::npos);
}

// Standard input a directory: the first question's read fails (EISDIR), which must end the
// wizard before it installs anything, not pass for an empty answer that takes every default.
TEST_F(Machine, UserInstallEndsWhenAnAnswerCannotBeRead) {
  auto install = platform::run_program(korvel::platform::local_boundary::Program::own("/bin/sh"),
                                       {"-c", "exec \"$0\" install --user < \"$1\"",
                                        (root_ / "bin/korvel").string(), root_.string()},
                                       platform::RunOptions{std::chrono::seconds(120)});
  ASSERT_TRUE(install);
  EXPECT_EQ(install->signal, 0);
  EXPECT_EQ(install->exit_code, std::optional<int>(1)) << install->out << install->err;
  EXPECT_NE(install->out.find("Node display name ["), std::string::npos) << install->out;
  EXPECT_EQ(install->err, "Error: reading the answer failed\n\nCaused by:\n    Is a directory\n");
  EXPECT_FALSE(std::filesystem::exists(config()));
}

// A command run with the crash point library preloaded: its calls on paths under `under` are
// counted, and the one numbered `at` stops the program (`action` "kill") or fails with the error
// number `action` names; `log` lists every counted call. The environment is the test's own, as
// for every run of the fixture, and is put back after.
struct CrashPoint {
  std::filesystem::path under;
  int at = 0;
  std::string action = "kill";
  std::optional<std::filesystem::path> log;
  std::optional<int> folder_sync_errno;
};

constexpr const char* kCrashCalls = "create,rename,link,unlink,rmdir,mkdir,fsync,fchmod";

class CrashPoints : public Machine {
 protected:
  platform::ChildResult korvel_at(const CrashPoint& point, const std::vector<std::string>& args) {
    const std::vector<std::pair<const char*, std::string>> settings = {
        {"LD_PRELOAD", KORVEL_CRASH_SHIM},
        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
        {"KORVEL_CRASH_PROGRAM", "korvel"},
        {"KORVEL_CRASH_UNDER", point.under.string()},
        {"KORVEL_CRASH_CALLS", kCrashCalls},
        {"KORVEL_CRASH_AT", std::to_string(point.at)},
        {"KORVEL_CRASH_DO", point.action},
        {"KORVEL_CRASH_LOG", point.log ? point.log->string() : ""},
        {"KORVEL_FOLDER_SYNC_ERRNO",
         point.folder_sync_errno ? std::to_string(*point.folder_sync_errno) : ""},
    };
    for (const auto& [name, value] : settings) ::setenv(name, value.c_str(), 1);
    auto result = korvel(args);
    for (const auto& [name, value] : settings) ::unsetenv(name);
    return result;
  }

  // The counted calls a whole run makes, by kind ("create", "fsync", ...); the run must succeed.
  std::vector<std::string> calls_of(const std::filesystem::path& under,
                                    const std::vector<std::string>& args) {
    const std::filesystem::path log = root_ / "calls.log";
    std::filesystem::remove(log);
    auto run = korvel_at({under, 0, "kill", log, std::nullopt}, args);
    EXPECT_TRUE(run.success()) << run.status_text() << run.err;
    std::istringstream lines(read_file(log));
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string count, call;
      words >> count >> call;
      calls.push_back(call);
    }
    std::filesystem::remove(log);
    EXPECT_FALSE(calls.empty()) << "no call was counted under " << under;
    return calls;
  }

  // The ways a call of that kind is met: a kill before it and an I/O error, and a full disk
  // where the call makes something.
  static std::vector<std::string> actions_for(const std::string& call) {
    std::vector<std::string> actions = {"kill", std::to_string(EIO)};
    if (call == "create" || call == "mkdir" || call == "link" || call == "rename") {
      actions.push_back(std::to_string(ENOSPC));
    }
    return actions;
  }

  // A run stopped by the kill ends by SIGKILL; any other ends with an exit status.
  static void expect_ended_as_asked(const platform::ChildResult& run, const std::string& action) {
    if (action == "kill") {
      EXPECT_EQ(run.signal, SIGKILL) << run.status_text();
    } else {
      EXPECT_TRUE(run.exit_code.has_value()) << run.status_text();
    }
  }

  static std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The value of a top-level `key = "..."` line of the text; empty when there is none.
std::string top_level_value(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + " = \"", 0) == 0) {
      return line.substr(key.size() + 4, line.size() - key.size() - 5);
    }
  }
  return {};
}

// A renewal replaces a certificate and its key that the settings name: stopped or failed at any
// of its steps, the settings name a pair that matches (the old one, or the new one whole); it
// answers success only with the new pair named and the old one gone; a run after a killed one
// leaves nothing of it behind (its issuing folder holds a copy of the key).
TEST_F(CrashPoints, ACertificateRenewalIsTheOldPairOrTheNewAtEveryStep) {
  const std::filesystem::path settings = config().parent_path();
  const std::filesystem::path tls = settings / "tls";
  write_script(root_ / "path/tailscale",
               "if [ \"$1\" = cert ]; then echo cert2 > \"$3\"; echo key2 > \"$5\"; fi\n");
  const auto renewal_due = [&] {
    std::filesystem::remove_all(settings);
    std::filesystem::create_directories(tls);
    std::filesystem::permissions(settings, std::filesystem::perms(0700));
    std::filesystem::permissions(tls, std::filesystem::perms(0700));
    std::ofstream(tls / "box.tail1.ts.net.crt") << "cert1\n";
    std::ofstream(tls / "box.tail1.ts.net.key") << "key1\n";
    std::filesystem::permissions(tls / "box.tail1.ts.net.key", std::filesystem::perms(0600));
    std::ofstream(config()) << "port = 9178\ntls_cert = \""
                            << (tls / "box.tail1.ts.net.crt").string() << "\"\ntls_key = \""
                            << (tls / "box.tail1.ts.net.key").string() << "\"\n";
    std::filesystem::permissions(config(), std::filesystem::perms(0600));
  };
  // The contents of the pair the settings name, "cert1 key1" or "cert2 key2" when whole.
  const auto named_pair = [&] {
    const std::string text = read_file(config());
    return read_file(top_level_value(text, "tls_cert")) +
           read_file(top_level_value(text, "tls_key"));
  };
  const std::vector<std::string> args = {"cert", "--name", "box.tail1.ts.net"};

  renewal_due();
  const auto calls = calls_of(settings, args);
  EXPECT_EQ(named_pair(), "cert2\nkey2\n");
  EXPECT_EQ(names_in(tls).size(), 2u) << "the old pair or the issuing folder stayed";

  for (int at = 1; at <= static_cast<int>(calls.size()); ++at) {
    for (const std::string& action : actions_for(calls[at - 1])) {
      SCOPED_TRACE("call " + std::to_string(at) + " (" + calls[at - 1] + "), " + action);
      renewal_due();
      const auto run = korvel_at({settings, at, action, std::nullopt, std::nullopt}, args);
      expect_ended_as_asked(run, action);
      const std::string pair = named_pair();
      if (run.success()) {
        EXPECT_EQ(pair, "cert2\nkey2\n");
      } else {
        EXPECT_TRUE(pair == "cert1\nkey1\n" || pair == "cert2\nkey2\n") << pair << run.err;
      }
      if (action != "kill") continue;
      // The next run finds what this one left and takes it away.
      const auto again = korvel(args);
      ASSERT_TRUE(again.success()) << again.status_text() << again.err;
      EXPECT_EQ(named_pair(), "cert2\nkey2\n");
      const auto left = names_in(tls);
      EXPECT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
    }
  }

  // The settings' new text is in place but its folder cannot be synced: said as it is.
  renewal_due();
  CrashPoint unsynced{settings, 0, "kill", std::nullopt, EIO};
  const auto run = korvel_at(unsynced, args);
  EXPECT_EQ(run.exit_code, 1) << run.status_text();
  EXPECT_NE(run.err.find(config().string() + " names the new certificate and key, but its folder "
                                             "could not be synced"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(named_pair(), "cert2\nkey2\n");
}

// Promoting the desktop's node and demoting it change its settings (the record of who runs it)
// and its autostart: stopped or failed at any step, promoted settings always have their autostart,
// and a rerun of the command completes the change.
TEST_F(CrashPoints, APromoteOrADemoteNeverLeavesPromotedSettingsWithoutTheirAutostart) {
  const std::filesystem::path dir = root_ / "app-node";
  const std::filesystem::path unit = root_ / "home/.config/systemd/user/korveld.service";
  const std::filesystem::path settings = dir / "config/config.toml";
  const auto promoted = [&] {
    return read_file(settings).find("managed_by_app") == std::string::npos;
  };
  // The node set up (and promoted, for a demote) once; each step starts again from a copy of
  // its settings and the autostart (its program stays as it is).
  const std::filesystem::path kept = root_ / "kept";
  const std::vector<std::filesystem::path> state = {dir / "config", root_ / "home/.config/systemd"};
  const auto set_up = [&](bool promote) {
    std::filesystem::remove_all(dir);
    for (const auto& path : state) std::filesystem::remove_all(path);
    const auto setup = korvel({"local-node", "setup", "--dir", dir.string()});
    ASSERT_TRUE(setup.success()) << setup.err;
    if (promote) {
      ASSERT_TRUE(korvel({"local-node", "promote", "--dir", dir.string()}).success());
    }
    std::filesystem::remove_all(kept);
    for (const auto& path : state) {
      if (!std::filesystem::exists(path)) continue;
      std::filesystem::create_directories(kept / path.filename());
      std::filesystem::copy(path, kept / path.filename(), std::filesystem::copy_options::recursive);
    }
  };
  const auto start_again = [&] {
    for (const auto& path : state) {
      std::filesystem::remove_all(path);
      if (!std::filesystem::exists(kept / path.filename())) continue;
      std::filesystem::create_directories(path);
      std::filesystem::copy(kept / path.filename(), path, std::filesystem::copy_options::recursive);
    }
  };
  for (const bool promote : {true, false}) {
    const std::vector<std::string> args = {"local-node", promote ? "promote" : "demote", "--dir",
                                           dir.string()};
    SCOPED_TRACE(args[1]);
    // A first run makes what every later one finds (the folders of the turns' locks).
    set_up(!promote);
    ASSERT_TRUE(korvel(args).success());
    start_again();
    const auto calls = calls_of(root_, args);
    EXPECT_EQ(promoted(), promote);
    EXPECT_EQ(std::filesystem::exists(unit), promote);
    for (int at = 1; at <= static_cast<int>(calls.size()); ++at) {
      for (const std::string& action : actions_for(calls[at - 1])) {
        SCOPED_TRACE("call " + std::to_string(at) + " (" + calls[at - 1] + "), " + action);
        start_again();
        const auto run = korvel_at({root_, at, action, std::nullopt, std::nullopt}, args);
        expect_ended_as_asked(run, action);
        if (promoted()) {
          EXPECT_TRUE(std::filesystem::exists(unit)) << run.err;
        }
        if (run.success()) {
          EXPECT_EQ(promoted(), promote);
          EXPECT_EQ(std::filesystem::exists(unit), promote);
        }
        const auto again = korvel(args);
        ASSERT_TRUE(again.success()) << again.status_text() << again.err;
        EXPECT_EQ(promoted(), promote);
        EXPECT_EQ(std::filesystem::exists(unit), promote);
      }
    }
  }
}

// A node whose start was killed before its pid file was written, and one whose pid file was
// damaged since, is still found running, stopped by a stop, and the damaged file kept.
TEST_F(CrashPoints, ANodeWithoutASoundPidFileIsFoundAndStopped) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  const std::string port = std::to_string(free_port());
  auto install = korvel({"install", "--user", "--non-interactive", "--bind", "127.0.0.1", "--port",
                         port, "--name", "box"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const std::filesystem::path state = root_ / "home/.local/state/korvel";
  const std::filesystem::path pid_file = state / "korveld.pid";
  const auto running = [&] {
    return korvel({"daemon", "status", "--json"}).out.find("\"state\":\"running\"") !=
           std::string::npos;
  };
  // No process of this account runs the installed program once the stop has answered.
  const auto none_left = [&] {
    const std::string program = (root_ / "home/.local/share/korvel/korveld").string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::error_code unseen;
      if (std::filesystem::read_symlink(entry.path() / "exe", unseen) == program) return false;
    }
    return true;
  };
  ASSERT_TRUE(running());

  std::ofstream(pid_file) << "garbage\n";
  EXPECT_TRUE(running()) << "a damaged pid file hides the node";
  auto stop = korvel({"daemon", "stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_TRUE(none_left()) << "the stop left the node running";
  EXPECT_EQ(read_file(pid_file), "garbage\n");

  // A start killed before its pid file has a name: the node it started runs on, unnamed.
  std::filesystem::remove(pid_file);
  const std::filesystem::path log = root_ / "start.log";
  auto logged = korvel_at({state, 0, "kill", log, std::nullopt}, {"daemon", "start"});
  ASSERT_TRUE(logged.success()) << logged.err;
  ASSERT_TRUE(korvel({"daemon", "stop"}).success());
  std::istringstream lines(read_file(log));
  int pid_write = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(".korveld.pid.") != std::string::npos &&
        line.find(" create ") != std::string::npos) {
      pid_write = std::stoi(line);
      break;
    }
  }
  ASSERT_GT(pid_write, 0) << read_file(log);
  auto killed =
      korvel_at({state, pid_write, "kill", std::nullopt, std::nullopt}, {"daemon", "start"});
  EXPECT_EQ(killed.signal, SIGKILL) << killed.status_text();
  EXPECT_FALSE(std::filesystem::exists(pid_file));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(running()) << "the node started unnamed is not found";
  stop = korvel({"daemon", "stop"});
  EXPECT_EQ(stop.out, "korveld is stopped.\n") << stop.err;
  EXPECT_TRUE(none_left()) << "the stop left the unnamed node running";
  auto start = korvel({"daemon", "start"});
  EXPECT_EQ(start.out, "korveld is running.\n") << start.err;

  // The pid file's removal lasts only once its folder is synced: a sync that fails is said.
  auto unsynced = korvel_at({state, 0, "kill", std::nullopt, EIO}, {"daemon", "stop"});
  EXPECT_EQ(unsynced.exit_code, 1) << unsynced.status_text();
  EXPECT_NE(unsynced.err.find("the korveld service is stopped, but removing its pid file failed"),
            std::string::npos)
      << unsynced.err;
  EXPECT_TRUE(none_left());
}

// ---- An earlier release's service definition, brought to this release's by the commands ----

// The user units earlier releases wrote for `install --user`: the first release's, before a stop
// ended the daemon alone, and this release's.
using korvel::testing::kFirstReleaseUnit;
using korvel::testing::kThisReleaseUnit;

// systemd as far as korvel asks it, for the user's unit `unit`: the unit it loaded at its last
// daemon-reload (not the file as it is now), the main process its start ran, and a stop that ends
// what the loaded unit's KillMode says: the main process alone, or, as systemd's default ends
// the unit's whole control group, every process of its program (the terminal holders the
// daemon started are of it). Every call is logged, one line of its words each.
void write_systemd_stand_in(const std::filesystem::path& path, const std::filesystem::path& state,
                            const std::filesystem::path& unit) {
  std::filesystem::create_directories(state);
  write_script(
      path,
      "state='" + state.string() + "'\n" +
          "echo \"$*\" >> \"$state/log\"\n"
          "[ \"$1\" = --user ] && shift\n"
          "alive() {\n"
          "  m=$(cat \"$state/main\" 2>/dev/null)\n"
          "  [ -n \"$m\" ] && kill -0 \"$m\" 2>/dev/null && ! grep -q '^State:.Z' "
          "/proc/$m/status\n"
          "}\n"
          "program() { sed -n 's/^ExecStart=//p' \"$state/loaded\"; }\n"
          "case \"$1\" in\n"
          "  daemon-reload) cp '" +
          unit.string() +
          "' \"$state/loaded\" ;;\n"
          "  show) if alive; then a=active; else a=inactive; fi\n"
          "        printf 'LoadState=loaded\\nActiveState=%s\\n' \"$a\" ;;\n"
          "  start) alive && exit 0\n"
          "         eval \"set -- $(program)\"\n"
          "         \"$@\" </dev/null >/dev/null 2>&1 &\n"
          "         echo $! > \"$state/main\" ;;\n"
          "  stop) alive || exit 0\n"
          "        if grep -qx 'KillMode=process' \"$state/loaded\"; then kill -TERM \"$m\"\n"
          "        else\n"
          "          eval \"set -- $(program)\"\n"
          "          for p in /proc/[0-9]*; do\n"
          "            [ \"$(readlink \"$p/exe\")\" = \"$1\" ] && kill -TERM \"${p#/proc/}\"\n"
          "          done\n"
          "        fi\n"
          "        i=0; while alive && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\n"
          "        rm -f \"$state/main\" ;;\n"
          "esac\n");
}

// Terminal holders of the installed node (its program started with pty-hold), each keeping a
// session of its own, as the daemon starts one for each live session.
class Holders {
 public:
  using Korvel = std::function<platform::ChildResult(const std::vector<std::string>&)>;
  Holders(Korvel korvel, const std::filesystem::path& daemon) : run_(std::move(korvel)) {
    for (int i = 0; i < 2; ++i) {
      Held one;
      one.holder = std::make_unique<testing::ChildNode>(
          std::vector<std::string>{"pty-hold", "--port", "0", "--token", "held"}, daemon.string());
      one.reach = {"--host",  "127.0.0.1", "--port", std::to_string(one.holder->port()),
                   "--token", "held"};
      auto words = one.reach;
      words.insert(words.end(), {"new", "--name", "held-" + std::to_string(i)});
      const auto made = run_(words);
      const auto at = made.out.find("Session created: ");
      EXPECT_NE(at, std::string::npos) << made.out << made.err;
      if (at != std::string::npos) one.session = made.out.substr(at + 17, 36);
      held_.push_back(std::move(one));
    }
  }
  // How many of the sessions answer through their holders.
  std::size_t answering() {
    std::size_t answering = 0;
    for (const Held& one : held_) {
      auto words = one.reach;
      words.push_back("ls");
      const auto listed = run_(words);
      if (listed.exit_code == 0 && !one.session.empty() &&
          listed.out.find(one.session) != std::string::npos) {
        ++answering;
      }
    }
    return answering;
  }
  std::size_t size() const { return held_.size(); }

 private:
  struct Held {
    std::unique_ptr<testing::ChildNode> holder;
    std::vector<std::string> reach;
    std::string session;
  };
  Korvel run_;
  std::vector<Held> held_;
};

class EarlierDefinitions : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    port_ = std::to_string(free_port());
  }
  Holders holders() {
    return Holders([this](const std::vector<std::string>& words) { return korvel(words); },
                   daemon());
  }
  std::filesystem::path daemon() const { return root_ / "home/.local/share/korvel/korveld"; }
  std::filesystem::path unit() const { return root_ / "home/.config/systemd/user/korveld.service"; }
  std::string unit_as(std::string_view form) const {
    std::string text(form);
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"{program}", daemon().string()},
          {"{config}", config().string()},
          {"{target}", "default.target"}}) {
      text.replace(text.find(name), name.size(), value);
    }
    return text;
  }
  void put_unit(const std::string& text) {
    std::ofstream(unit(), std::ios::binary | std::ios::trunc) << text;
  }
  void install() {
    const auto installed =
        command({"install", "--user", "--non-interactive", "--bind", "127.0.0.1", "--port", port_});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    ASSERT_EQ(read_file(unit()), unit_as(kThisReleaseUnit));
  }
  // systemd runs this machine for the commands from now on, as the stand-in on PATH: each runs
  // in a mount namespace of its own whose private /run says so. Its calls are logged.
  void run_systemd() {
    write_systemd_stand_in(root_ / "path/systemctl", root_ / "systemd", unit());
    systemd_ = true;
  }
  // korvel run with the words, on a machine run by systemd once run_systemd() said so.
  platform::ChildResult command(const std::vector<std::string>& words) {
    if (!systemd_) return korvel(words);
    std::vector<std::string> through{
        "--mount",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && exec \"$0\" \"$@\"",
        (root_ / "bin/korvel").string()};
    through.insert(through.end(), words.begin(), words.end());
    auto result = platform::run_program(platform::local_boundary::Program::on_path("unshare"),
                                        through, platform::RunOptions{std::chrono::seconds(120)});
    EXPECT_TRUE(result) << "korvel did not start";
    return result ? *result : platform::ChildResult{};
  }
  bool systemd_ = false;
  std::string systemd_log() const { return read_file(root_ / "systemd/log"); }
  // The unit an earlier release wrote, as systemd holds it since its last reload.
  void load_as_systemd(const std::string& text) {
    put_unit(text);
    const auto reloaded = platform::run_program(
        platform::local_boundary::Program::own(root_ / "path/systemctl"),
        {"--user", "daemon-reload"}, platform::RunOptions{std::chrono::seconds(10)});
    ASSERT_TRUE(reloaded && reloaded->success());
  }
  std::string updated_line(std::string_view changes, std::string_view reload = "") const {
    return "Updated the korveld service's definition at " + unit().string() +
           " to v1.15.71's: " + std::string(changes) +
           (reload.empty() ? "" : ", then ran " + std::string(reload)) + ".\n";
  }
  std::string port_;
};

constexpr std::string_view kFirstReleaseChanges =
    "Description=Korvel daemon - manages coding-agent sessions remotely; KillMode=process";

// Under systemd, a stop of the first release's unit would end the terminal holders with the
// daemon: `daemon stop`, `start` and `restart` rewrite it as this release writes it and reload
// systemd before they act, say so in one line, and every holder's session answers after each.
// The user's own unit is kept as it is, and systemd then stops as it says.
TEST_F(EarlierDefinitions, UnderSystemdTheDaemonCommandsRewriteAndReloadBeforeTheStop) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::mount);
  run_systemd();
  install();
  EXPECT_NE(systemd_log().find("--user daemon-reload\n--user enable korveld.service\n"),
            std::string::npos)
      << systemd_log();
  Holders holders = this->holders();
  ASSERT_EQ(holders.answering(), holders.size());
  for (const char* step : {"stop", "start", "restart"}) {
    SCOPED_TRACE(step);
    load_as_systemd(unit_as(kFirstReleaseUnit));
    std::filesystem::remove(root_ / "systemd/log");
    const auto done = command({"daemon", step});
    EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
    EXPECT_TRUE(
        done.out.starts_with(updated_line(kFirstReleaseChanges, "systemctl --user daemon-reload")))
        << done.out;
    EXPECT_EQ(read_file(unit()), unit_as(kThisReleaseUnit));
    EXPECT_EQ(read_file(root_ / "systemd/loaded"), unit_as(kThisReleaseUnit))
        << "systemd holds the earlier unit";
    const std::string log = systemd_log();
    if (std::string_view(step) != "start") {
      const auto reload = log.find("--user daemon-reload\n");
      EXPECT_LT(reload, log.find("--user stop korveld.service\n")) << log;
    }
    EXPECT_EQ(holders.answering(), holders.size()) << "after daemon " << step;
  }
  // A second run has nothing to bring up to date, and says nothing of it.
  const auto again = command({"daemon", "restart"});
  EXPECT_EQ(again.out, "korveld restarted.\n") << again.err;

  // The user's own unit stays theirs: systemd's own stop of it ends the unit's processes whole.
  const std::string own = unit_as(kFirstReleaseUnit) + "# kept as I wrote it\n";
  load_as_systemd(own);
  const auto stopped = command({"daemon", "stop"});
  EXPECT_EQ(stopped.out, "korveld is stopped.\n") << stopped.err;
  EXPECT_EQ(read_file(unit()), own);
  EXPECT_EQ(holders.answering(), 0u) << "the stand-in's stop is not systemd's";
}

// Without systemd the unit is the supervised start's registration: the commands bring it to
// this release's all the same (nothing holds an older one to reload), and the holders keep
// their sessions through each. The doctor names what an earlier release wrote, and its --fix
// brings it up to date without the machine's rights, as the unit is the user's.
TEST_F(EarlierDefinitions, SupervisedTheCommandsAndTheDoctorRewriteTheUnit) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  install();
  Holders holders = this->holders();
  ASSERT_EQ(holders.answering(), holders.size());
  for (const char* step : {"stop", "start", "restart"}) {
    SCOPED_TRACE(step);
    put_unit(unit_as(kFirstReleaseUnit));
    const auto done = command({"daemon", step});
    EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
    EXPECT_TRUE(done.out.starts_with(updated_line(kFirstReleaseChanges))) << done.out;
    EXPECT_EQ(read_file(unit()), unit_as(kThisReleaseUnit));
    EXPECT_EQ(holders.answering(), holders.size()) << "after daemon " << step;
  }

  put_unit(unit_as(kFirstReleaseUnit));
  const auto looked = command({"doctor"});
  EXPECT_NE(looked.out.find("  [warn] korveld service definition - " + unit().string() +
                            " is an earlier release's: v1.15.71 writes " +
                            std::string(kFirstReleaseChanges) + "\n"),
            std::string::npos)
      << looked.out;
  EXPECT_NE(looked.out.find("\nRun `korvel doctor --fix` to bring the korveld service's "
                            "definition up to v1.15.71's.\n"),
            std::string::npos)
      << looked.out;
  EXPECT_EQ(read_file(unit()), unit_as(kFirstReleaseUnit)) << "a look changed the unit";

  const auto fixed = command({"doctor", "--fix"});
  EXPECT_NE(fixed.out.find("==> Bring the korveld service's definition up to v1.15.71's\n" +
                           updated_line(kFirstReleaseChanges)),
            std::string::npos)
      << fixed.out << fixed.err;
  EXPECT_EQ(read_file(unit()), unit_as(kThisReleaseUnit));
  EXPECT_EQ(holders.answering(), holders.size());
  const auto after = command({"doctor"});
  EXPECT_EQ(after.out.find("korveld service definition"), std::string::npos) << after.out;

  // A stopped node: the rewrite comes first, then the start, which takes the new unit.
  ASSERT_TRUE(command({"daemon", "stop"}).success());
  put_unit(unit_as(kFirstReleaseUnit));
  const auto planned = command({"doctor"});
  EXPECT_NE(planned.out.find("\nRun `korvel doctor --fix` as root (sudo) to bring the korveld "
                             "service's definition up to v1.15.71's, then start the korveld "
                             "service.\n"),
            std::string::npos)
      << planned.out;
  const auto started = command({"doctor", "--fix"});
  EXPECT_NE(
      started.out.find("==> Bring the korveld service's definition up to v1.15.71's\n" +
                       updated_line(kFirstReleaseChanges) + "==> Start the korveld service\n"),
      std::string::npos)
      << started.out << started.err;
  EXPECT_EQ(read_file(unit()), unit_as(kThisReleaseUnit));
  EXPECT_NE(command({"daemon", "status", "--json"}).out.find("\"state\":\"running\""),
            std::string::npos);
  EXPECT_EQ(holders.answering(), holders.size());
}

// A unit the user edited beyond the lines korvel writes is kept byte for byte by every command,
// which says nothing of it; the doctor names it, why, and what this release's would hold.
TEST_F(EarlierDefinitions, AUnitTheUserEditedIsKeptAndNamedByTheDoctor) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  install();
  std::string own = unit_as(kFirstReleaseUnit);
  own.replace(own.find("Type=simple\n"), 12, "Type=simple\nNice=5\n");
  put_unit(own);
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"daemon", "stop"}, {"daemon", "start"}, {"daemon", "restart"}, {"doctor", "--fix"}}) {
    SCOPED_TRACE(step[0] + " " + step[1]);
    const auto done = korvel(step);
    EXPECT_EQ(done.out.find("Updated the korveld service's definition"), std::string::npos)
        << done.out;
    EXPECT_EQ(read_file(unit()), own);
  }
  const auto looked = command({"doctor"});
  EXPECT_NE(looked.out.find("  [info] korveld service definition - " + unit().string() +
                            " was edited beyond what korvel writes (the line \"Nice=5\" is none "
                            "korvel writes), so it is kept as it is; v1.15.71 writes " +
                            std::string(kFirstReleaseChanges) + "\n"),
            std::string::npos)
      << looked.out;
  EXPECT_EQ(looked.out.find("doctor --fix"), std::string::npos) << looked.out;
}

#ifdef KORVEL_RELEASE_SIGN
// A signed release v1.15.72 of a korvel that prints its version, in `release`.
void make_signed_release(const std::filesystem::path& release) {
  std::filesystem::create_directories(release);
  write_script(release / "korvel-new", "echo \"korvel 1.15.72\"\n");
  std::ofstream(release / "manifest.json")
      << R"({"version":"1.15.72","artifacts":[{"kind":"cli","platform":"windows-x64",)"
      << R"("filename":"korvel-new","url":"korvel-new","version":"1.15.72",)"
      << R"("build_date":"2026-12-01T00:00:00Z","sha256":"","size":0,"signatures":[]}]})";
  const std::string sign = std::string(KORVEL_RELEASE_SIGN) + " --manifest " +
                           (release / "manifest.json").string() + " --artifacts-dir " +
                           release.string();
  ASSERT_EQ(std::system(sign.c_str()), 0);
}

// `korvel update` swaps the program and then brings the unit an earlier release wrote to this
// release's, systemd reloaded: the stop after it keeps the holders.
TEST_F(EarlierDefinitions, AnUpdateRewritesTheUnitAfterItsSwap) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::mount);
  run_systemd();
  install();
  Holders holders = this->holders();
  load_as_systemd(unit_as(kFirstReleaseUnit));

  const std::filesystem::path release = root_ / "release";
  ASSERT_NO_FATAL_FAILURE(make_signed_release(release));
  std::filesystem::remove(root_ / "systemd/log");
  {
    release::ReleaseServer server(release, "", root_ / "server.log");
    const auto updated = command({"update", "--from", server.base()});
    ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
    EXPECT_TRUE(updated.out.ends_with(
        "Installed korvel v1.15.72 in place of v1.15.71: the next korvel command runs it.\n" +
        updated_line(kFirstReleaseChanges, "systemctl --user daemon-reload")))
        << updated.out;
  }
  EXPECT_EQ(read_file(root_ / "bin/korvel"), read_file(release / "korvel-new"));
  EXPECT_EQ(read_file(unit()), unit_as(kThisReleaseUnit));
  EXPECT_EQ(read_file(root_ / "systemd/loaded"), unit_as(kThisReleaseUnit));
  EXPECT_EQ(systemd_log(), "--user daemon-reload\n");

  // This build again in its place (the holders are asked through it): its stop takes the unit
  // the update wrote.
  std::filesystem::copy_file(KORVEL_BINARY, root_ / "bin/korvel",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(holders.answering(), holders.size());
  const auto stopped = command({"daemon", "stop"});
  EXPECT_EQ(stopped.out, "korveld is stopped.\n") << stopped.err;
  EXPECT_EQ(holders.answering(), holders.size());
}

// The swap is the update: where systemd cannot be told of the rewritten unit afterwards, the
// update still ends with status 0, the unit is put back as systemd holds it, and a warning says
// why and what finishes it.
TEST_F(EarlierDefinitions, AnUpdateWhoseRewriteSystemdIsNotToldOfWarnsAndStaysDone) {
  if (!testnode_reads_configs()) GTEST_SKIP() << "korvel-testnode does not read a node config yet";
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::mount);
  run_systemd();
  install();
  load_as_systemd(unit_as(kFirstReleaseUnit));
  // From here systemd refuses to reload; everything else is asked of it as before.
  std::filesystem::rename(root_ / "path/systemctl", root_ / "systemctl-real");
  write_script(root_ / "path/systemctl",
               "for word; do [ \"$word\" = daemon-reload ] && { echo 'Failed to reload' >&2; "
               "exit 1; }; done\nexec '" +
                   (root_ / "systemctl-real").string() + "' \"$@\"\n");

  const std::filesystem::path release = root_ / "release";
  ASSERT_NO_FATAL_FAILURE(make_signed_release(release));
  release::ReleaseServer server(release, "", root_ / "server.log");
  const auto updated = command({"update", "--from", server.base()});
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_TRUE(updated.out.ends_with(
      "Installed korvel v1.15.72 in place of v1.15.71: the next korvel command runs it.\n"))
      << updated.out;
  EXPECT_EQ(read_file(root_ / "bin/korvel"), read_file(release / "korvel-new"));
  EXPECT_EQ(read_file(unit()), unit_as(kFirstReleaseUnit));
  EXPECT_TRUE(
      updated.err.starts_with("warning: bringing the korveld service's definition up to "
                              "v1.15.71's: systemd was not told of the rewrite of " +
                              unit().string() + ", which was put back as it was"))
      << updated.err;
  EXPECT_TRUE(updated.err.ends_with("; `korvel doctor --fix` does it\n")) << updated.err;
}
#endif

}  // namespace
}  // namespace korvel
