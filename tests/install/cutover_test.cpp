// Moving an Olmet-era node to korveld from the doctor: services as records that follow what is
// done to them, the olmetd program and this release's daemon image as small scripts, and the
// stand-in node answering "GET /identify".

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <csignal>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "client/node_doctor/cutover.h"
#include "client/node_doctor/old_node_update.h"
#include "client/scope/command_scope.h"
#include "client/scope/scopes_for_tests.h"
#include "tests/connect/child_node.h"

namespace korvel::node_doctor {
namespace {

namespace fs = std::filesystem;
using platform::ServiceState;

// A file that is not there reads as the empty string, so comparing two files by their text says
// nothing about whether they exist.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, closed at the end of its statement, so the script is complete before
// its mode is set and before anything runs it. An existing script is overwritten, which lets a
// test change what the program answers halfway through.
void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms(0755));
}

// Only start and stop are written into the call list. The other changes succeed without a trace,
// so an empty list means that no service was started or stopped, not that nothing was asked.
class RecordedServices : public platform::ServiceBackend {
 public:
  platform::ServiceInfo query(const std::string& name) override {
    // Looks at korveld are counted only while a switch is set. With switch_after at 3, looks one
    // and two return the record as it stands. The third changes both records before the lookup
    // below, so that same look already sees korveld running. Later looks set the same records
    // again.
    if (name == "korveld" && switch_after > 0 && ++korveld_queries >= switch_after) {
      services["korveld"] = {"korveld", ServiceState::running(), {}, {}, false};
      // Only the state changes, so the program and config a test gave olmetd stay in its record.
      services["olmetd"].state = ServiceState::stopped();
    }
    // Found with find and not with the index operator, so asking about an unknown service does not
    // add it to the records.
    auto found = services.find(name);
    if (found == services.end()) return {name, ServiceState::missing(), {}, {}, false};
    return found->second;
  }
  Status<> register_service(const std::string&, const platform::ServiceDefinition&) override {
    return Unit{};
  }
  Status<> start(const std::string& name) override {
    calls.push_back("start " + name);
    services[name].state = ServiceState::running();
    // The hook runs after the state is set to running, so whatever it writes into the records is
    // what the next query sees.
    if (on_start) on_start(name);
    return Unit{};
  }
  Status<> stop(const std::string& name) override {
    calls.push_back("stop " + name);
    services[name].state = ServiceState::stopped();
    return Unit{};
  }
  Status<> disable(const std::string&) override { return Unit{}; }
  Status<> remove(const std::string&) override { return Unit{}; }
  std::string kind() const override { return "recorded"; }

  std::map<std::string, platform::ServiceInfo> services;
  std::vector<std::string> calls;
  std::function<void(const std::string&)> on_start;
  // The cutover completes on the n-th look at korveld.
  int switch_after = 0;
  int korveld_queries = 0;
};

class Cutover : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders. What an earlier process with the same id left behind is removed before use.
    root_ = fs::temp_directory_path() /
            ("korvel-cutover-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "system");
    fs::create_directories(root_ / "olmet");
    ::setenv("KORVEL_SYSTEM_ROOT", (root_ / "system").c_str(), 1);
    // Each run appends its arguments as one line, so the file shows both how often the image ran
    // and with what. With --rollback as second argument it fails with "locked" on stderr; with any
    // other it exits 0.
    write_script(image(), "echo \"$@\" >> " + (root_ / "image-calls").string() +
                              "\ncase \"$2\" in --rollback) echo locked >&2; exit 1;; esac\n");
    // The old program gives this answer whatever its arguments are, and exits 0.
    write_script(program(),
                 "echo '{\"automatic_cutover_blocker\":\"the data folder is locked\"}'\n");
    // The starting point is a node still on olmetd. Korveld has no record, so a query reports it
    // as missing.
    services_.services["olmetd"] = {"olmetd", ServiceState::running(), program(), {}, false};
  }
  void TearDown() override {
    ::unsetenv("KORVEL_SYSTEM_ROOT");
    fs::remove_all(root_);
  }
  fs::path image() const { return root_ / "korveld-image"; }
  fs::path program() const { return root_ / "olmet/olmetd"; }
  // Every context writes to the same stream, so a test that checks the output of a second step has
  // to clear the stream first or expect the text of both.
  CutoverContext context() {
    return {scope_, services_, out_, image(), "1.15.71", std::chrono::milliseconds(10)};
  }
  // A snapshot: later changes to the records do not reach it, so tests take a new one for each
  // step. Taking it counts as one look at korveld towards switch_after.
  LocalNodeState state() {
    LocalNodeState s;
    s.korveld = services_.query("korveld");
    s.olmetd = services_.query("olmetd");
    return s;
  }

  fs::path root_;
  boost::asio::io_context runtime_;
  // Built from the executor of runtime_, which therefore has to be declared before it. Members are
  // destroyed in reverse order, so the scope goes first.
  scope::CommandScope scope_ = scope::CommandScopeForTests::on(runtime_.get_executor());
  RecordedServices services_;
  std::ostringstream out_;
};

TEST_F(Cutover, TheWaitEndsWhenKorveldRunsAndOlmetdDoesNot) {
  services_.services["korveld"] = {"korveld", ServiceState::running(), {}, {}, false};
  services_.services["olmetd"].state = ServiceState::stopped();
  EXPECT_TRUE(wait_for_cutover(std::chrono::seconds(5), context()));
  EXPECT_EQ(out_.str(),
            "  waiting for the cutover to korveld...\n  ok the node switched to korveld\n");
}

TEST_F(Cutover, ANodeThatStaysOnOlmetdSaysWhy) {
  // Olmetd is still running from the setup, so korveld running is not enough to end the wait.
  services_.services["korveld"] = {"korveld", ServiceState::running(), {}, {}, false};
  const struct {
    std::string dry_run;
    std::string error;
  } cases[] = {
      {"echo '{\"automatic_cutover_blocker\":\"the data folder is locked\"}'\n",
       "the node stays on olmetd: the data folder is locked"},
      {"echo '{\"automatic_cutover_blocker\":null}'\n",
       "the node stays on olmetd and did not report why; its log is korveld.log next to its "
       "data, or run `korvel logs daemon`"},
      {"exit 3\n", "the node stays on olmetd: the cutover dry run failed: no output"},
      {"echo 'cannot read\r\nmore' >&2; exit 3\n",
       "the node stays on olmetd: the cutover dry run failed: cannot read"},
  };
  for (const auto& c : cases) {
    // Each row swaps the old program's answer, and the reason in the error follows it: a blocker
    // is quoted, a null blocker points to the log, and a failing run gives its first line of
    // stderr without the carriage return, or "no output" when it said nothing.
    write_script(program(), c.dry_run);
    auto waited = wait_for_cutover(std::chrono::milliseconds(30), context());
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().full_text(), c.error);
  }
}

TEST_F(Cutover, AFailedRollbackStartsOlmetdAgainAndLeavesNoRecoveryProgram) {
  // The image still fails on --rollback here, and its stderr becomes the reason in the error.
  auto rolled = roll_back_cutover(state(), context());
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error().full_text(), "the rollback failed: locked; olmetd was started again");
  EXPECT_EQ(services_.calls, std::vector<std::string>{"start olmetd"});
  EXPECT_FALSE(fs::exists(root_ / "olmet/korveld-recovery"));
  // The whole file is compared, so the image ran exactly once and with these arguments.
  EXPECT_EQ(read_file(root_ / "image-calls"), "migrate-layout --rollback --force-recovery\n");

  // The same rollback with an image that succeeds. The earlier calls are cleared so that the check
  // at the end covers this run alone.
  write_script(image(), "exit 0\n");
  services_.calls.clear();
  EXPECT_TRUE(roll_back_cutover(state(), context()));
  // The stream was not cleared after the failed attempt, so this also shows that the failure
  // printed nothing there.
  EXPECT_EQ(out_.str(), "  ok the node is back on olmetd\n");
  EXPECT_TRUE(services_.calls.empty());
}

TEST_F(Cutover, ReplacingTheOldProgramRunsTheCutoverWithThisReleasesDaemon) {
  // Starting olmetd stands for the cutover itself: start marks it running, then the hook stops it
  // and brings korveld up, which is what the wait looks for. The hook stays set for the second
  // half of the test.
  services_.on_start = [this](const std::string& name) {
    if (name != "olmetd") return;
    services_.services["korveld"] = {"korveld", ServiceState::running(), {}, {}, false};
    services_.services["olmetd"].state = ServiceState::stopped();
  };
  ASSERT_TRUE(replace_old_program(state(), context()));
  EXPECT_EQ(read_file(program()), read_file(image()));
  // The staged copy takes the program's name with its extension replaced: target.exe is staged as
  // target.korvel-new, and olmetd, which has none, as olmetd.korvel-new.
  EXPECT_FALSE(fs::exists(root_ / "olmet/olmetd.korvel-new"));
  // The order matters here: the old service is stopped before it is started on the new program.
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"stop olmetd", "start olmetd"}));
  EXPECT_EQ(out_.str(), "  installed v1.15.71 as " + program().string() +
                            "\n  waiting for the cutover to korveld...\n  ok the node switched to "
                            "korveld\n");

  // Already this release's program: only started again.
  services_.calls.clear();
  services_.services["olmetd"].state = ServiceState::stopped();
  out_.str("");
  ASSERT_TRUE(replace_old_program(state(), context()));
  EXPECT_EQ(services_.calls, std::vector<std::string>{"start olmetd"});
  EXPECT_TRUE(out_.str().starts_with("  olmetd is already v1.15.71\n"));
}

TEST_F(Cutover, ANewerOldDaemonIsNeverReplaced) {
  // Port 0 lets the system choose a free port, and the number chosen then goes into the config,
  // through which the node is found.
  testing::ChildNode node({"--port", "0", "--token", "t", "--report-version", "9.9.9"});
  ASSERT_NE(node.port(), 0);
  std::ofstream(root_ / "olmet/config.toml") << "port = " << node.port() << "\n";
  services_.services["olmetd"].config = root_ / "olmet/config.toml";
  auto replaced = replace_old_program(state(), context());
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().full_text(),
            "the node runs v9.9.9, newer than this korvel (v1.15.71); run `korvel update` first");
  // The refusal comes before any service is touched, so the newer node keeps running.
  EXPECT_TRUE(services_.calls.empty());
  EXPECT_NE(read_file(program()), read_file(image()));
}

TEST_F(Cutover, ARunningOldNodeIsAskedToUpdateItselfAndThenWaitedFor) {
  std::ofstream(root_ / "fixture.json")
      << R"({"daemon_self_update_from_url": [{"type":"daemon_update_ack","ok":true,)"
         R"("message":"updating to 1.15.71"}]})";
  // The token is the one written into the config below, and the requests received are recorded in
  // a file, where the test looks for the update request.
  testing::ChildNode node({"--port", "0", "--token", "old-token", "--fixture",
                           (root_ / "fixture.json").string(), "--record",
                           (root_ / "record.jsonl").string()});
  ASSERT_NE(node.port(), 0);
  std::ofstream(root_ / "olmet/config.toml")
      << "bind = \"0.0.0.0\"\nport = " << node.port() << "\ntoken = \"old-token\"\n";
  services_.services["olmetd"].config = root_ / "olmet/config.toml";
  ::setenv("HOME", root_.c_str(), 1);
  // The third look then falls in the wait, after the update was asked for. A smaller number would
  // switch the node before the repair had seen it on olmetd.
  services_.switch_after = 3;  // state() looks once, the first check of the repair once
  ASSERT_TRUE(update_old_node(state(), context(), false));
  EXPECT_NE(read_file(root_ / "record.jsonl").find("\"type\":\"daemon_self_update_from_url\""),
            std::string::npos);
  // The text checked stops at "from ", so what the node was told to update from is left open.
  EXPECT_NE(out_.str().find("; updating it\nAsking daemon to update itself and its CLI from "),
            std::string::npos)
      << out_.str();
  EXPECT_TRUE(out_.str().ends_with(
      "daemon: updating to 1.15.71\n  waiting for the cutover to korveld...\n  ok the node "
      "switched to korveld\n"))
      << out_.str();
}

TEST_F(Cutover, AnOldNodeThatDoesNotAnswerFailsAtOnceUnlessStartedHere) {
  std::ofstream(root_ / "olmet/config.toml") << "port = 1\ntoken = \"t\"\n";
  services_.services["olmetd"].config = root_ / "olmet/config.toml";
  auto refused = update_old_node(state(), context(), false);
  ASSERT_FALSE(refused);
  // Only the outer message is compared. The full text would add the cause beneath it.
  EXPECT_EQ(refused.error().message, "the olmetd daemon did not answer on 127.0.0.1:1");
  // Opening the file again truncates it, so the token line is gone and the missing token is
  // reported.
  std::ofstream(root_ / "olmet/config.toml") << "port = 1\n";
  EXPECT_EQ(update_old_node(state(), context(), false).error().full_text(),
            "the local daemon config has no token");
}

TEST(Identify, TheVersionOfAnAnswer) {
  EXPECT_EQ(identify_response_version("HTTP/1.0 200 OK\r\nA: b\r\n\r\n{\"version\":\"1.2.3\"}"),
            "1.2.3");
  // Without the empty line that ends the headers there is no body, so the JSON is not taken for
  // one. In the next check the body is there, but its version is a number and not a string.
  EXPECT_EQ(identify_response_version("HTTP/1.0 200 OK\r\n{\"version\":\"1.2.3\"}"), std::nullopt);
  EXPECT_EQ(identify_response_version("HTTP/1.0 200 OK\r\n\r\n{\"version\":123}"), std::nullopt);
}

TEST(DaemonImage, AFailedReplacementLeavesNoTemporaryFile) {
  const fs::path dir = fs::temp_directory_path() / ("korvel-image-" + std::to_string(::getpid()));
  // A regular file cannot be renamed over a folder, so the replacement fails at its last step,
  // when a staged copy could already lie beside the target.
  fs::create_directories(dir / "target.exe");  // a folder where the program should be
  std::ofstream(dir / "image") << "daemon";
  auto replaced = replace_with_daemon_image(dir / "image", dir / "target.exe");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().message == "replacing " + (dir / "target.exe").string());
  EXPECT_FALSE(fs::exists(dir / "target.korvel-new"));
  fs::remove_all(dir);
}

// A program is put only where nobody but this account or root could put another in its place:
// into a folder others may write, or through a link at the staged name, nothing is written.
TEST(DaemonImage, NoProgramIsPutWhereAnotherAccountCouldHaveChosenIt) {
  const fs::path dir = fs::temp_directory_path() / ("korvel-loose-" + std::to_string(::getpid()));
  fs::create_directories(dir / "loose");
  fs::create_directories(dir / "mine");
  // The mode is set explicitly because the umask would otherwise take the write bits away from a
  // newly made folder.
  fs::permissions(dir / "loose", fs::perms::all);
  std::ofstream(dir / "image") << "daemon";
  std::ofstream(dir / "elsewhere") << "kept";
  auto loose = replace_with_daemon_image(dir / "image", dir / "loose/target.exe");
  ASSERT_FALSE(loose);
  EXPECT_NE(loose.error().full_text().find("is writable by group or others"), std::string::npos)
      << loose.error().full_text();
  EXPECT_TRUE(fs::is_empty(dir / "loose"));
  // A write that followed this link would overwrite "elsewhere". The replacement still succeeds,
  // with the link gone and the linked file unchanged.
  fs::create_symlink(dir / "elsewhere", dir / "mine/target.korvel-new");
  ASSERT_TRUE(replace_with_daemon_image(dir / "image", dir / "mine/target.exe"));
  std::ifstream kept(dir / "elsewhere");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  // The mask leaves only the read, write and execute bits. The image was written with an ordinary
  // file's mode, so the execute bits come from the replacement.
  EXPECT_EQ(fs::status(dir / "mine/target.exe").permissions() & fs::perms::all, fs::perms(0755));
  // symlink_status does not follow links, so a link left at the staged name would be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "mine/target.korvel-new")));
  fs::remove_all(dir);
}

// A write cut short (here by a file size limit, as a full disk would) leaves the program in place
// and no partial copy beside it, and says why in the system's words.
TEST(DaemonImage, AWriteCutShortLeavesTheProgramAndNoPartialCopy) {
  const fs::path dir = fs::temp_directory_path() / ("korvel-short-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // 65536 bytes against a limit of 4096: the copy cannot be finished.
  std::ofstream(dir / "image") << std::string(64 * 1024, 'd');
  std::ofstream(dir / "target.exe") << "old program";
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
  // EFBIG, which is error 27 on Linux.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // special rights.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto replaced = replace_with_daemon_image(dir / "image", dir / "target.exe");
  ::setrlimit(RLIMIT_FSIZE, &before);
  // The limit and the handler are restored before the first assertion, which could leave the test
  // early and would leave both in force for the tests after it.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().full_text(),
            "writing " + (dir / "target.korvel-new").string() + ": File too large (os error 27)");
  EXPECT_FALSE(fs::exists(dir / "target.korvel-new"));
  std::ifstream kept(dir / "target.exe");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old program");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel::node_doctor
