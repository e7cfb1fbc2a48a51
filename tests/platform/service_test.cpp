// The unit text as text, and the supervised backend running a real process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/files/handle_linux.h"
#include "core/files/run_identity.h"
#include "platform/detail/systemd_unit.h"
#include "platform/detail/unit_files.h"
#include "platform/processes.h"
#include "platform/service.h"
#include "tests/support/child_end.h"
#include "tests/support/earlier_units.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/root_needs.h"
#include "tests/support/started_together.h"

namespace korvel::platform {
namespace {

TEST(SystemdUnit, RendersQuotedCommandLine) {
  ServiceDefinition unit{"Korvel Daemon - 100% remote",
                         "/opt/my korvel/korveld",
                         {"--config", "/etc/korvel/it's \"here\" $HOME\\x.toml"},
                         false};
  auto text = render_unit(unit);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            "[Unit]\n"
            "Description=Korvel Daemon - 100%% remote\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/my korvel/korveld\" \"--config\" "
            "\"/etc/korvel/it's \\\"here\\\" $$HOME\\\\x.toml\"\n"
            "Restart=on-failure\n"
            "RestartSec=5\n"
            "KillMode=process\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
  auto exec = unit_setting(*text, "ExecStart");
  ASSERT_TRUE(exec);
  auto words = split_exec_start(*exec);
  ASSERT_TRUE(words);
  std::vector<std::string> expected{unit.program.string(), "--config", unit.arguments[1]};
  EXPECT_EQ(*words, expected);
}

TEST(SystemdUnit, ServiceInfoFromTheUnit) {
  ServiceInfo info;
  fill_from_unit(info, *render_unit({"d", "/opt/k/korveld", {"--config", "/etc/k/c.toml"}, false}));
  EXPECT_EQ(info.program, std::filesystem::path("/opt/k/korveld"));
  EXPECT_EQ(info.config, std::filesystem::path("/etc/k/c.toml"));
  ServiceInfo bare;
  fill_from_unit(bare, "[Service]\nExecStart=/opt/k/korveld --config\n");
  EXPECT_EQ(bare.config, std::nullopt);
}

TEST(SystemdUnit, UserUnitWantsDefaultTarget) {
  auto text = render_unit({"d", "/home/a/korveld", {}, true});
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("WantedBy=default.target\n"), std::string::npos);
}

TEST(SystemdUnit, ARestartAfterFailureIsRenderedAsItsDelayOrAsNone) {
  struct Case {
    std::optional<std::chrono::seconds> restart;
    const char* lines;
  };
  const Case cases[] = {
      {std::chrono::seconds(5),
       "Type=simple\nExecStart=\"/opt/k\"\nRestart=on-failure\nRestartSec=5\nKillMode=process\n\n"},
      {std::chrono::seconds(90),
       "ExecStart=\"/opt/k\"\nRestart=on-failure\nRestartSec=90\nKillMode=process\n\n"},
      {std::nullopt, "ExecStart=\"/opt/k\"\nRestart=no\nKillMode=process\n\n[Install]\n"},
  };
  for (const Case& c : cases) {
    ServiceDefinition service{"d", "/opt/k", {}, false};
    service.restart_after_failure = c.restart;
    auto text = render_unit(service);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_NE(text->find(c.lines), std::string::npos) << *text;
  }
}

// Windows' service manager restarts the node 5, 10 and 30 s after its failures; one that stays
// ended has none.
TEST(ServiceDefinition, TheRestartsFollowOneAnotherLaterEachTime) {
  using std::chrono::milliseconds;
  ServiceDefinition service{"d", "/opt/k", {}, false};
  EXPECT_EQ(
      restart_delays(service),
      (std::vector<milliseconds>{milliseconds(5000), milliseconds(10000), milliseconds(30000)}));
  EXPECT_EQ(service.failures_counted_for, std::chrono::seconds(60));
  service.restart_after_failure = std::chrono::seconds(2);
  EXPECT_EQ(restart_delays(service).front(), milliseconds(2000));
  service.restart_after_failure.reset();
  EXPECT_TRUE(restart_delays(service).empty());
}

TEST(SystemdUnit, RefusesControlCharactersAndContinuations) {
  // A newline in a path must never become a directive of its own.
  EXPECT_FALSE(render_unit({"d", "/opt/k\n[Service]\nExecStartPre=/bin/rm", {}, false}));
  EXPECT_FALSE(render_unit({"d", "/opt/k", {"--config", std::string("a\rb")}, false}));
  EXPECT_FALSE(render_unit({"d", "/opt/k", {std::string("a\0b", 3)}, false}));
  EXPECT_FALSE(render_unit({"ends in \\", "/opt/k", {}, false}));
  EXPECT_FALSE(render_unit({"tab\there", "/opt/k", {}, false}));
}

TEST(SystemdUnit, SplitRefusesBrokenLines) {
  EXPECT_FALSE(split_exec_start("\"/opt/k"));
  EXPECT_FALSE(split_exec_start("/opt/k \\"));
  EXPECT_FALSE(split_exec_start("   "));
}

TEST(SystemdShow, StatesOfEveryShape) {
  struct Case {
    const char* output;
    ServiceState state;
  };
  const Case cases[] = {
      {"LoadState=loaded\nActiveState=active\n", ServiceState::running()},
      {"LoadState=loaded\nActiveState=inactive\n", ServiceState::stopped()},
      {"LoadState=loaded\nActiveState=failed\n", ServiceState::stopped()},
      {"LoadState=loaded\nActiveState=activating\n", ServiceState::other_state("activating")},
      {"LoadState=not-found\nActiveState=inactive\n", ServiceState::missing()},
      {"\x01\x02 garbage", ServiceState::other_state("unknown")},
      {"", ServiceState::other_state("unknown")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_systemctl_show(c.output), c.state) << c.output;
  }
  EXPECT_EQ(state_debug_text(ServiceState::other_state("activating")), "Other(\"activating\")");
  EXPECT_EQ(state_json_text(ServiceState::missing()), "missing");
}

// The supervised backend also knows a node by its command line, and the cases of this file run in
// processes of their own at once: each process's nodes sleep for a time no other's do.
const std::string kSleepSeconds = "600." + std::to_string(::getpid());

class Supervised : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("korvel-service-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "home/.config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "home/.state").c_str(), 1);
    ::setenv("KORVEL_SYSTEM_ROOT", (root_ / "system").c_str(), 1);
  }
  void TearDown() override {
    (void)backend_->remove("korveld-test");
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
  std::unique_ptr<ServiceBackend> backend_ = make_supervised_backend();
};

TEST_F(Supervised, StartsQueriesAndStopsTheUnitsCommand) {
  EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::missing());
  ASSERT_TRUE(
      backend_->register_service("korveld-test", {"test", "/bin/sleep", {kSleepSeconds}, true}));
  ServiceInfo info = backend_->query("korveld-test");
  EXPECT_EQ(info.state, ServiceState::stopped());
  EXPECT_TRUE(info.user_install);
  EXPECT_EQ(info.program, std::filesystem::path("/bin/sleep"));

  ASSERT_TRUE(backend_->start("korveld-test"));
  EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::running());
  struct stat pid_file {};
  ASSERT_EQ(::stat((supervised_state_folder(true) / "korveld-test.pid").c_str(), &pid_file), 0);
  EXPECT_EQ(pid_file.st_mode & 0777, 0600u);
  // Starting a running service is no error and starts nothing new.
  EXPECT_TRUE(backend_->start("korveld-test"));

  ASSERT_TRUE(backend_->stop("korveld-test"));
  EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::stopped());
  EXPECT_TRUE(backend_->stop("korveld-test"));

  ASSERT_TRUE(backend_->remove("korveld-test"));
  EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::missing());
}

// What callers ask of a service's registration, whatever the system keeps it as.
TEST_F(Supervised, ARegistrationIsSeenWhereItsDefinitionLivesAndRemovedAlone) {
  EXPECT_FALSE(service_is_registered("korveld-test", true));
  EXPECT_TRUE(remove_service_definition("korveld-test", true)) << "nothing to remove is no error";
  ASSERT_TRUE(
      backend_->register_service("korveld-test", {"test", "/bin/sleep", {kSleepSeconds}, true}));
  EXPECT_TRUE(service_is_registered("korveld-test", true));
  EXPECT_FALSE(service_is_registered("korveld-test", false)) << "the user's is not the machine's";
  // On Linux the place is the unit file, named by its path.
  const std::filesystem::path user_unit = root_ / "home/.config/systemd/user/korveld-test.service";
  EXPECT_EQ(service_definition_place("korveld-test", true).text(), user_unit.string());
  EXPECT_EQ(service_definition_place("korveld-test", false).text(),
            (root_ / "system/etc/systemd/system/korveld-test.service").string());

  ASSERT_TRUE(backend_->start("korveld-test"));
  ASSERT_TRUE(remove_service_definition("korveld-test", true));
  EXPECT_FALSE(service_is_registered("korveld-test", true));
  EXPECT_FALSE(std::filesystem::exists(user_unit));
  // The service it named runs on: only its definition went, and once registered again it is
  // the one found running.
  ASSERT_TRUE(
      backend_->register_service("korveld-test", {"test", "/bin/sleep", {kSleepSeconds}, true}));
  EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::running());
}

TEST_F(Supervised, AScriptIsKnownByItsPathAfterTheInterpreter) {
  std::filesystem::path script = root_ / "daemon.sh";
  std::ofstream(script) << "#!/bin/sh\ntrap 'kill $!; exit 0' TERM\nsleep 600 &\nwait\n";
  std::filesystem::permissions(script, std::filesystem::perms(0755));
  ASSERT_TRUE(backend_->register_service("korveld-test", {"test", script, {}, true}));
  ASSERT_TRUE(backend_->start("korveld-test"));
  // The shell needs a moment to read its script; the state must not flip to Stopped meanwhile.
  EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::running());
  ASSERT_TRUE(backend_->stop("korveld-test"));
  EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::stopped());
}

// A unit or a pid file another account could have written names a program to start or a process
// to signal: neither is taken.
TEST_F(Supervised, AUnitOrPidFileAnotherAccountCouldWriteIsNotTaken) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  ASSERT_TRUE(
      backend_->register_service("korveld-test", {"test", "/bin/sleep", {kSleepSeconds}, true}));
  const auto unit = unit_path("korveld-test", true);
  ASSERT_EQ(::chown(unit.c_str(), 65534, 65534), 0);
  EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::missing());
  EXPECT_FALSE(backend_->start("korveld-test"));
  ASSERT_EQ(::chown(unit.c_str(), 0, 0), 0);

  const pid_t bystander = ::fork();
  ASSERT_GE(bystander, 0);
  if (bystander == 0) {
    ::execl("/bin/sleep", "/bin/sleep", kSleepSeconds.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto pid_path = supervised_state_folder(true) / "korveld-test.pid";
  std::filesystem::create_directories(pid_path.parent_path());
  std::ofstream(pid_path) << bystander << "\n";
  ASSERT_EQ(::chown(pid_path.c_str(), 65534, 65534), 0);
  EXPECT_NE(backend_->query("korveld-test").state, ServiceState::running());
  (void)backend_->stop("korveld-test");
  EXPECT_EQ(::kill(bystander, 0), 0) << "the process the planted pid names was signalled";
  ::kill(bystander, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(bystander, &status, 0), bystander);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A process running /bin/sleep as `uid` (for `seconds`: the unit's own command line unless said),
// once it runs it (the pipe closes at its exec), or none when it could not be started.
std::optional<pid_t> sleeper_as(uid_t uid, const std::string& seconds = kSleepSeconds) {
  int exec_seen[2];
  if (::pipe2(exec_seen, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(exec_seen[0]);
    if (uid != ::getuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    ::execl("/bin/sleep", "/bin/sleep", seconds.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_seen[1]);
  char ignored = 0;
  while (::read(exec_seen[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_seen[0]);
  return pid;
}

// A process of root's whose command line reads as nothing (a kernel thread), if this machine
// shows one.
std::optional<pid_t> root_process_without_command_line() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    if (!cmdline || cmdline.peek() != std::ifstream::traits_type::eof()) continue;
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0 && info.st_uid == 0) return std::stoi(name);
  }
  return std::nullopt;
}

std::string pid_file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a dotfiles manager keeps as links in the user's folders: the unit, the folder of units and
// the service's state folder. The user's own link, in folders only the user may change, is
// followed for the write and the start and stays a link; the same link in a folder others may
// write, or in another account's, is refused in words and nothing goes through it.
TEST_F(Supervised, TheUsersOwnLinksAreFollowedAndKeptAndOtherLinksRefused) {
  namespace fs = std::filesystem;
  const fs::path home = root_ / "home";
  struct Kept {
    const char* what;
    fs::path at;
    bool folder;
    const char* written;  // what the service's write or start puts where the link leads
  };
  const Kept kept[] = {
      {"the unit", unit_path("korveld-test", true), false, ""},
      {"the folder of units", unit_path("korveld-test", true).parent_path(), true,
       "korveld-test.service"},
      {"the state folder", supervised_state_folder(true), true, "korveld-test.pid"},
  };
  enum class Holder { own, others_may_write, another_accounts };
  struct Where {
    const char* what;
    Holder holder;
  };
  const Where wheres[] = {{"the user's own", Holder::own},
                          {"in a folder others may write", Holder::others_may_write},
                          {"in another account's folder", Holder::another_accounts}};
  korvel::testing::RowsNeedingRoot needing_root(korvel::testing::RootNeed::another_account);
  for (const Where& where : wheres) {
    if (where.holder == Holder::another_accounts && needing_root.leave_out(where.what)) continue;
    for (const Kept& k : kept) {
      SCOPED_TRACE(std::string(k.what) + ", " + where.what);
      (void)backend_->remove("korveld-test");
      fs::remove_all(home);
      fs::create_directories(home / "dot");
      fs::permissions(home / "dot", fs::perms::owner_all);
      fs::create_directories(k.at.parent_path());
      const fs::path target = home / "dot" / k.at.filename();
      if (k.folder) {
        fs::create_directory(target);
        fs::permissions(target, fs::perms::owner_all);
      } else {
        std::ofstream(target) << "# kept\n";
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
      }
      fs::create_symlink(target, k.at);
      if (where.holder == Holder::others_may_write) {
        fs::permissions(k.at.parent_path(), fs::perms::all);
      } else if (where.holder == Holder::another_accounts) {
        ASSERT_EQ(::lchown(k.at.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(k.at.parent_path().c_str(), 65534, 65534), 0);
      }
      auto registered =
          backend_->register_service("korveld-test", {"test", "/bin/sleep", {kSleepSeconds}, true});
      Status<> started = registered ? backend_->start("korveld-test") : registered;
      if (where.holder == Holder::own) {
        ASSERT_TRUE(started) << started.error().full_text();
        EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::running());
        const fs::path written = k.folder ? target / k.written : target;
        EXPECT_TRUE(fs::is_regular_file(written)) << written;
        ASSERT_TRUE(backend_->stop("korveld-test"));
        if (!k.folder) {
          EXPECT_NE(pid_file_text(target).find("ExecStart="), std::string::npos);
        }
      } else {
        ASSERT_FALSE(started);
        const std::string words = started.error().full_text();
        EXPECT_TRUE(words.find("another account may change") != std::string::npos ||
                    words.find("is writable by group or others") != std::string::npos ||
                    words.find("belongs to another user (uid 65534)") != std::string::npos)
            << words;
        if (k.folder) {
          EXPECT_TRUE(fs::is_empty(target)) << "something went through the link";
        } else {
          EXPECT_EQ(pid_file_text(target), "# kept\n");
        }
      }
      EXPECT_TRUE(fs::is_symlink(k.at)) << "the link was replaced";
      if (where.holder == Holder::another_accounts) {
        ASSERT_EQ(::chown(k.at.parent_path().c_str(), 0, 0), 0);
      }
    }
  }
  KORVEL_TEST_SKIP_ROWS_LEFT_OUT(needing_root);
}

// The pid file names a live process that shows the unit's program: it is the service's only when
// it runs as the service's account and its command line can be read. Another account's process
// that reused the pid, or one whose command line cannot be read, is never reported running, never
// taken as a running service by a start, and never signalled by a stop.
TEST_F(Supervised, APidIsTheServicesOnlyWhenItsOwnerAndCommandLineSaySo) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  enum class Planted { own_process, other_accounts_process, unreadable_command_line };
  struct Case {
    const char* what;
    Planted planted;
    bool user;
    bool is_service;
  };
  const Case cases[] = {
      {"this account's /bin/sleep", Planted::own_process, true, true},
      {"another account's /bin/sleep, user's service", Planted::other_accounts_process, true,
       false},
      {"another account's /bin/sleep, machine's service", Planted::other_accounts_process, false,
       false},
      {"root's process with no command line", Planted::unreadable_command_line, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<pid_t> pid;
    switch (c.planted) {
      case Planted::own_process:
        pid = sleeper_as(::getuid());
        break;
      case Planted::other_accounts_process:
        pid = sleeper_as(65534);
        break;
      case Planted::unreadable_command_line:
        pid = root_process_without_command_line();
        break;
    }
    if (!pid) {
      ADD_FAILURE() << "no process to plant";
      continue;
    }
    const bool ours = c.planted != Planted::unreadable_command_line;
    ASSERT_TRUE(backend_->register_service("korveld-test",
                                           {"test", "/bin/sleep", {kSleepSeconds}, c.user}));
    const auto pid_path = supervised_state_folder(c.user) / "korveld-test.pid";
    std::filesystem::create_directories(pid_path.parent_path());
    std::ofstream(pid_path) << *pid << "\n";
    EXPECT_EQ(backend_->query("korveld-test").state == ServiceState::running(), c.is_service);

    ASSERT_TRUE(backend_->start("korveld-test"));
    const bool started_anew = pid_file_text(pid_path) != std::to_string(*pid) + "\n";
    EXPECT_EQ(started_anew, !c.is_service);

    ASSERT_TRUE(backend_->stop("korveld-test"));
    if (ours) {
      // The service's process ends of the stop's SIGTERM; any other only of this SIGKILL.
      if (!c.is_service) ::kill(*pid, SIGKILL);
      int status = 0;
      EXPECT_EQ(::waitpid(*pid, &status, 0), *pid);
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.is_service ? SIGTERM : SIGKILL);
    }
    ASSERT_TRUE(backend_->remove("korveld-test"));
  }
}

// The processes of this account that run `script`.
std::vector<std::uint32_t> running_script(const std::filesystem::path& script) {
  std::vector<std::uint32_t> pids;
  for (const auto& process : list_own_processes()) {
    if (process.arguments.find(script.string()) != std::string::npos) {
      pids.push_back(static_cast<std::uint32_t>(process.pid.number()));
    }
  }
  return pids;
}

// Starts run at once by separate programs take turns: one starts the node and writes its pid,
// every other finds it running; a stop then ends that node and leaves none behind.
TEST_F(Supervised, StartsAtOnceStartOneNodeAndTheStopEndsIt) {
  const std::filesystem::path script = root_ / "node.sh";
  std::ofstream(script) << "#!/bin/sh\ntrap 'kill $!; exit 0' TERM\nsleep 600 &\nwait\n";
  std::filesystem::permissions(script, std::filesystem::perms(0755));
  ASSERT_TRUE(backend_->register_service("korveld-test", {"test", script, {}, true}));

  constexpr int kStarts = 8;
  const auto statuses = test_support::run_started_together(kStarts, [](int) {
    auto backend = make_supervised_backend();
    if (!backend->start("korveld-test")) return 1;
    return backend->query("korveld-test").state == ServiceState::running() ? 0 : 2;
  });
  EXPECT_EQ(statuses, std::vector<int>(kStarts, 0));

  const auto nodes = running_script(script);
  EXPECT_EQ(nodes.size(), 1u) << "a start that should have found the node running started another";
  if (nodes.size() == 1) {
    const files::ProcessId node(nodes.front());
    EXPECT_EQ(pid_file_text(supervised_state_folder(true) / "korveld-test.pid"),
              files::run_text({node, files::start_of_process(node)}) + "\n");
  }
  EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::running());

  EXPECT_TRUE(backend_->stop("korveld-test"));
  EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::stopped());
  const auto left = running_script(script);
  EXPECT_TRUE(left.empty()) << "the stop left a node running";
  // Whatever a faulty start left running ends with the test.
  for (const auto pid : left) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

// The pid file names the node by its id and start; one an earlier release wrote holds the id alone
// and is judged by the id, as it was then. The process a file names is reported running and ended
// by a stop; one at the number that started at another time is neither. The process planted runs
// the unit's program with other words, so that only the pid file can name it.
TEST_F(Supervised, APidFileNamesTheNodeByItsStartAndAnEarlierReleasesByItsNumber) {
  enum class Written { id_and_start, id_alone, id_and_another_start };
  struct Case {
    const char* what;
    Written written;
    bool is_node;
  };
  const Case cases[] = {
      {"the id and its start", Written::id_and_start, true},
      {"the id alone, as an earlier release wrote it", Written::id_alone, true},
      {"the id and another start", Written::id_and_another_start, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<pid_t> pid = sleeper_as(::getuid(), "601." + std::to_string(::getpid()));
    ASSERT_TRUE(pid);
    const files::ProcessId id(*pid);
    const std::optional<std::uint64_t> start = files::start_of_process(id);
    ASSERT_TRUE(start);
    std::optional<std::uint64_t> written;
    if (c.written == Written::id_and_start) written = *start;
    if (c.written == Written::id_and_another_start) written = *start + 1;
    ASSERT_TRUE(
        backend_->register_service("korveld-test", {"test", "/bin/sleep", {kSleepSeconds}, true}));
    const auto pid_path = supervised_state_folder(true) / "korveld-test.pid";
    std::filesystem::create_directories(pid_path.parent_path());
    std::ofstream(pid_path) << files::run_text({id, written}) << "\n";
    EXPECT_EQ(backend_->query("korveld-test").state == ServiceState::running(), c.is_node);
    ASSERT_TRUE(backend_->stop("korveld-test"));
    if (!c.is_node) {
      EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), 0) << "a process the file does not name ended";
      ::kill(*pid, SIGKILL);
    }
    const auto end = korvel::testing::reap_within(*pid, std::chrono::seconds(10));
    EXPECT_EQ(end.signal, std::optional<int>(c.is_node ? SIGTERM : SIGKILL))
        << korvel::testing::describe(end);
    EXPECT_FALSE(std::filesystem::exists(pid_path)) << "a stop keeps a sound pid file";
    ASSERT_TRUE(backend_->remove("korveld-test"));
  }
}

// What the scenario below ends with.
enum NumberTaken : int {
  kNotTakenForTheNode = 0,
  kNoNamespace = korvel::testing::kNoPidNamespace,
  kNumberNotTaken = 78,  // the other process was not given the node's number
  kNodeNotStarted = 10,
  kNodeNotEnded = 11,
  kTakenForTheNode = 12,
  kStopFailed = 13,
  kOtherSignalled = 14,
  kOtherEndedOtherwise = 15,
};

// The first process of a pid namespace of its own (its /proc its own): the service's node is
// started, ended and reaped, and a process of this account running the unit's program (with other
// words) is made to take its number, which the pid file still names.
int number_taken_scenario() {
  auto backend = make_supervised_backend();
  if (!backend->register_service("korveld-test", {"test", "/bin/sleep", {kSleepSeconds}, true}) ||
      !backend->start("korveld-test")) {
    return kNodeNotStarted;
  }
  std::optional<local_boundary::ChildProcess> node = backend->take_started("korveld-test");
  if (!node) return kNodeNotStarted;
  const pid_t number = static_cast<pid_t>(node->id().number());
  (void)node->end_by_force(local_boundary::ChildProcess::Reach::child);
  if (!node->ends_within(std::chrono::seconds(10)) || !node->reap_if_ended()) return kNodeNotEnded;
  // A start a clock tick (of 100 a second) later than the node's.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  if (!korvel::testing::next_process_takes(number)) return kNoNamespace;
  const std::optional<pid_t> other = sleeper_as(::getuid(), "602." + std::to_string(number));
  if (!other || *other != number) return kNumberNotTaken;
  const auto outcome = [&]() -> int {
    if (backend->query("korveld-test").state == ServiceState::running()) return kTakenForTheNode;
    if (!backend->stop("korveld-test")) return kStopFailed;
    if (::waitpid(*other, nullptr, WNOHANG) != 0) return kOtherSignalled;
    return kNotTakenForTheNode;
  }();
  (void)backend->remove("korveld-test");
  ::kill(*other, SIGKILL);
  const auto end = korvel::testing::reap_within(*other, std::chrono::seconds(10));
  if (outcome == kNotTakenForTheNode && end.signal != std::optional<int>(SIGKILL)) {
    return kOtherEndedOtherwise;
  }
  return outcome;
}

// Once the node has ended, the system may give its number to another process (at once in a PID
// namespace): one of this account's running the unit's program is not the node, is not reported
// running and is sent nothing by a stop.
TEST_F(Supervised, AProcessThatTookTheNodesNumberLaterIsNotTheNode) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(korvel::testing::in_own_pid_namespace(number_taken_scenario));
  const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(60));
  ASSERT_TRUE(end.status) << korvel::testing::describe(end);
  if (*end.status == kNoNamespace) GTEST_SKIP() << "no user and pid namespace for this account";
  EXPECT_EQ(*end.status, kNotTakenForTheNode)
      << "10: the node not started, 11: the node not ended, 12: the other taken for the node, "
         "13: the stop failed, 14: the other signalled, 15: the other ended otherwise, 78: the "
         "number not taken";
}

TEST_F(Supervised, PidFileOfUnknownShapeIsOther) {
  ASSERT_TRUE(
      backend_->register_service("korveld-test", {"test", "/bin/sleep", {kSleepSeconds}, false}));
  std::filesystem::create_directories(supervised_state_folder(false));
  std::ofstream(supervised_state_folder(false) / "korveld-test.pid") << "not a pid\n";
  ServiceInfo info = backend_->query("korveld-test");
  EXPECT_EQ(info.state, ServiceState::other_state("unknown"));
  // Cut to a process id's width, this number would be this process's.
  for (const std::string& damaged : {std::to_string((std::int64_t{1} << 32) + ::getpid()) + "\n",
                                     std::to_string(::getpid()) + "-\n", std::string("-7\n")}) {
    std::ofstream(supervised_state_folder(false) / "korveld-test.pid") << damaged;
    EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::other_state("unknown"))
        << damaged;
  }
  EXPECT_FALSE(info.user_install);
  EXPECT_EQ(unit_path("korveld-test", false),
            root_ / "system/etc/systemd/system/korveld-test.service");
}

TEST_F(Supervised, DeadProcessCountsAsStopped) {
  ASSERT_TRUE(
      backend_->register_service("korveld-test", {"test", "/bin/sleep", {kSleepSeconds}, true}));
  std::filesystem::create_directories(supervised_state_folder(true));
  // A pid that runs another program (this test) is not the service.
  std::ofstream(supervised_state_folder(true) / "korveld-test.pid") << ::getpid() << "\n";
  EXPECT_EQ(backend_->query("korveld-test").state, ServiceState::stopped());
}

// systemd's backend against a systemctl script on PATH that records its words and answers as
// the test wants.
TEST_F(Supervised, SystemdBackendDrivesSystemctl) {
  std::filesystem::create_directories(root_ / "bin");
  std::filesystem::path log = root_ / "systemctl.log";
  std::ofstream(root_ / "bin/systemctl")
      << "#!/bin/sh\necho \"$@\" >> " << log.string() << "\n"
      << "case \"$2\" in show) printf 'LoadState=loaded\\nActiveState=reloading\\n';; "
      << "start) echo 'Job for korveld-test.service failed.' >&2; exit 1;; esac\n";
  std::filesystem::permissions(root_ / "bin/systemctl", std::filesystem::perms(0755));
  ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  auto systemd = make_systemd_backend();
  ASSERT_TRUE(systemd->register_service("korveld-test", {"test", "/opt/k/korveld", {}, true}));
  EXPECT_TRUE(std::filesystem::exists(unit_path("korveld-test", true)));
  ServiceInfo info = systemd->query("korveld-test");
  EXPECT_EQ(info.state, ServiceState::other_state("reloading"));
  EXPECT_TRUE(info.user_install);
  auto started = systemd->start("korveld-test");
  ASSERT_FALSE(started);
  EXPECT_EQ(
      started.error().message,
      "systemctl --user start korveld-test.service failed: Job for korveld-test.service failed.");
  std::ifstream in(log);
  std::stringstream words;
  words << in.rdbuf();
  EXPECT_EQ(
      words.str(),
      "--user daemon-reload\n--user enable korveld-test.service\n--user show "
      "korveld-test.service --property=LoadState,ActiveState\n--user start korveld-test.service\n");
  std::filesystem::remove(unit_path("korveld-test", true));
}

// A systemctl run still going when the backend's stop descriptor turns readable (the command's
// end) is ended there, and the step fails, long before the run's own limit.
TEST_F(Supervised, SystemdBackendEndsARunningSystemctlAtItsStop) {
  std::filesystem::create_directories(root_ / "bin");
  std::ofstream(root_ / "bin/systemctl") << "#!/bin/sh\ncase \"$2\" in start) sleep 60;; esac\n";
  std::filesystem::permissions(root_ / "bin/systemctl", std::filesystem::perms(0755));
  ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  auto systemd = make_systemd_backend(files::stop_token_of_fd(stop[0]));
  ASSERT_TRUE(systemd->register_service("korveld-test", {"test", "/opt/k/korveld", {}, true}));
  const auto began = std::chrono::steady_clock::now();
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
  });
  auto started = systemd->start("korveld-test");
  ending.join();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "the program is ending");
  // A hang guard only: the script would hold the step for a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  ::close(stop[0]);
  ::close(stop[1]);
  std::filesystem::remove(unit_path("korveld-test", true));
}

using korvel::testing::kFirstReleaseUnit;
using korvel::testing::kKillModeReleaseUnit;
using korvel::testing::kThisReleaseUnit;

std::string replaced(std::string text, std::string_view what, std::string_view with) {
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// A unit text of the fixtures with the install's values in it.
std::string unit_of(std::string_view form, bool user) {
  std::string text(form);
  text = replaced(text, "{program}",
                  user ? "/home/u/.local/share/korvel/korveld" : "/opt/korvel/korveld");
  text = replaced(text, "{config}",
                  user ? "/home/u/.config/korvel/config.toml" : "/etc/korvel/config.toml");
  return replaced(text, "{target}", user ? "default.target" : "multi-user.target");
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_unit_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::permissions(path, std::filesystem::perms(0600));
}

constexpr const char* kDescriptionNow =
    "Description=Korvel daemon - manages coding-agent sessions remotely";

// A unit every line of which an earlier release wrote, with the values of this install, is
// rewritten in place as this release writes it; one holding anything else is the user's, kept
// byte for byte and said why.
TEST_F(Supervised, AnEarlierReleasesUnitIsRewrittenAndTheUsersOwnKept) {
  using Standing = DefinitionReview::Standing;
  struct Case {
    const char* what;
    bool user;
    std::string found;
    Standing standing;
    std::vector<std::string> changes;
    const char* beyond;  // the user's own: what its words name
  };
  const std::string first = unit_of(kFirstReleaseUnit, true);
  const Case cases[] = {
      {"the first release's user unit",
       true,
       first,
       Standing::earlier,
       {kDescriptionNow, "KillMode=process"},
       ""},
      {"the first release's machine unit",
       false,
       unit_of(kFirstReleaseUnit, false),
       Standing::earlier,
       {kDescriptionNow, "KillMode=process"},
       ""},
      {"the unit of the release that added KillMode",
       true,
       unit_of(kKillModeReleaseUnit, true),
       Standing::earlier,
       {kDescriptionNow},
       ""},
      {"this release's unit", true, unit_of(kThisReleaseUnit, true), Standing::current, {}, ""},
      {"a line the user added",
       true,
       replaced(first, "Type=simple\n", "Type=simple\nNice=5\n"),
       Standing::users_own,
       {kDescriptionNow, "KillMode=process"},
       "the line \"Nice=5\" is none korvel writes"},
      {"the kill mode the user chose",
       true,
       replaced(first, "RestartSec=5\n", "RestartSec=5\nKillMode=control-group\n"),
       Standing::users_own,
       {kDescriptionNow, "KillMode=process"},
       "the line \"KillMode=control-group\" is none korvel writes"},
      {"a line the user took out",
       true,
       replaced(first, "Restart=on-failure\n", ""),
       Standing::users_own,
       {kDescriptionNow, "Restart=on-failure", "KillMode=process"},
       "its lines are korvel's, but some are left out, repeated or moved"},
      {"a command line the user wrote unquoted",
       true,
       replaced(first, "\"/home/u/.local/share/korvel/korveld\" \"--config\"",
                "/home/u/.local/share/korvel/korveld --config"),
       Standing::users_own,
       {},
       "the line \"ExecStart=/home/u/.local/share/korvel/korveld --config"},
      {"a unit that starts nothing",
       true,
       "[Service]\nType=simple\n",
       Standing::users_own,
       {},
       "it has no ExecStart line"},
      {"a command line cut short",
       true,
       replaced(first, "\"--config\" \"", "\"--config\" \"\""),
       Standing::users_own,
       {},
       "its ExecStart line cannot be read: ExecStart has an unclosed quote"},
      {"a command line of a word no unit korvel writes holds",
       true,
       replaced(first, "\"--config\"", "\"--con\tfig\""),
       Standing::users_own,
       {},
       "its ExecStart line holds what korvel never writes: "},
  };
  const DefinitionRelease release = node_service_release();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = unit_path("korveld-test", c.user);
    (void)std::filesystem::remove(unit_path("korveld-test", !c.user));
    write_unit_text(path, c.found);
    auto looked = backend_->review_definition("korveld-test", release, false);
    ASSERT_TRUE(looked) << looked.error().full_text();
    EXPECT_EQ(looked->standing, c.standing);
    EXPECT_EQ(looked->place, path.string());
    EXPECT_EQ(looked->user, c.user);
    EXPECT_FALSE(looked->rewritten);
    if (c.standing != Standing::users_own || !c.changes.empty()) {
      EXPECT_EQ(looked->changes, c.changes);
    }
    EXPECT_NE(looked->beyond.find(c.beyond), std::string::npos) << looked->beyond;
    EXPECT_EQ(file_text(path), c.found) << "a look changed the unit";

    auto brought = backend_->review_definition("korveld-test", release, true);
    ASSERT_TRUE(brought) << brought.error().full_text();
    EXPECT_EQ(brought->rewritten, c.standing == Standing::earlier);
    EXPECT_EQ(file_text(path),
              c.standing == Standing::earlier ? unit_of(kThisReleaseUnit, c.user) : c.found);
    // Nothing is left for a second run to do.
    auto again = backend_->review_definition("korveld-test", release, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->standing, c.standing == Standing::earlier ? Standing::current : c.standing);
    EXPECT_FALSE(again->rewritten);
  }
  // What is not registered is nothing to bring up to date.
  (void)std::filesystem::remove(unit_path("korveld-test", true));
  (void)std::filesystem::remove(unit_path("korveld-test", false));
  auto none = backend_->review_definition("korveld-test", release, true);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->standing, Standing::none);
}

TEST(DefinitionUpdateLine, SaysWhatChangedWhereAndHowTheManagerWasTold) {
  DefinitionReview review;
  review.place = "/etc/systemd/system/korveld.service";
  review.changes = {"KillMode=process"};
  EXPECT_EQ(definition_update_line("korveld", review, "1.2.3"),
            "Updated the korveld service's definition at /etc/systemd/system/korveld.service to "
            "v1.2.3's: KillMode=process.");
  review.changes.insert(review.changes.begin(), kDescriptionNow);
  review.reloaded = "systemctl daemon-reload";
  EXPECT_EQ(definition_update_line("korveld", review, "1.2.3"),
            "Updated the korveld service's definition at /etc/systemd/system/korveld.service to "
            "v1.2.3's: " +
                std::string(kDescriptionNow) +
                "; KillMode=process, then ran systemctl daemon-reload.");
}

// systemd keeps the unit it loaded: a rewritten one is reloaded (the user's manager for the user's
// unit, the machine's for the machine's) before the review answers, and nothing else is.
TEST_F(Supervised, ARewrittenUnitIsReloadedAndNoOtherIs) {
  std::filesystem::create_directories(root_ / "bin");
  const std::filesystem::path log = root_ / "systemctl.log";
  const std::filesystem::path fail = root_ / "reload-fails";
  std::ofstream(root_ / "bin/systemctl")
      << "#!/bin/sh\necho \"$@\" >> " << log.string() << "\n"
      << "if [ -e " << fail.string()
      << " ]; then echo 'Failed to reload daemon: Access denied' >&2; exit 1; fi\n";
  std::filesystem::permissions(root_ / "bin/systemctl", std::filesystem::perms(0755));
  ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  auto systemd = make_systemd_backend();
  const DefinitionRelease release = node_service_release();
  struct Case {
    const char* what;
    bool user;
    std::string found;
    const char* told;
  };
  const Case cases[] = {
      {"an earlier release's user unit", true, unit_of(kFirstReleaseUnit, true),
       "--user daemon-reload\n"},
      {"an earlier release's machine unit", false, unit_of(kKillModeReleaseUnit, false),
       "daemon-reload\n"},
      {"this release's", true, unit_of(kThisReleaseUnit, true), ""},
      {"the user's own", true, unit_of(kFirstReleaseUnit, true) + "# mine\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log);
    (void)std::filesystem::remove(unit_path("korveld-test", !c.user));
    write_unit_text(unit_path("korveld-test", c.user), c.found);
    auto brought = systemd->review_definition("korveld-test", release, true);
    ASSERT_TRUE(brought) << brought.error().full_text();
    EXPECT_EQ(file_text(log), c.told);
    EXPECT_EQ(brought->reloaded,
              std::string(c.told).empty()
                  ? ""
                  : "systemctl " + std::string(c.told).substr(0, std::string(c.told).size() - 1));
  }
  // A reload systemd refuses is the review's failure: a stop after it would take the old unit.
  std::ofstream(fail) << "";
  write_unit_text(unit_path("korveld-test", true), unit_of(kFirstReleaseUnit, true));
  auto refused = systemd->review_definition("korveld-test", release, true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_text().find("systemd was not told of the rewrite of " +
                                             unit_path("korveld-test", true).string() +
                                             ", which was put back as it was"),
            std::string::npos)
      << refused.error().full_text();
  EXPECT_NE(refused.error().full_text().find("Access denied"), std::string::npos);
  // Put back as systemd still holds it, so that the next run does it all again.
  EXPECT_EQ(file_text(unit_path("korveld-test", true)), unit_of(kFirstReleaseUnit, true));
  std::filesystem::remove(fail);
  auto again = systemd->review_definition("korveld-test", release, true);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(again->reloaded, "systemctl --user daemon-reload");
  EXPECT_EQ(file_text(unit_path("korveld-test", true)), unit_of(kThisReleaseUnit, true));
  std::filesystem::remove(unit_path("korveld-test", true));
}

}  // namespace
}  // namespace korvel::platform
