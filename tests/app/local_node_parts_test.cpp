// The local node's and the update folder's parts that need no node: a local CLI that never ends
// is cut off at its bound with the text the user sees, or at its scope's end with the scope's
// text, what it started ending with it, artifact names from outside become file names only
// when they are plain, and a wait for the node folder's turn takes only what a look lets go of.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/local_node/local_cli.h"
#include "app/local_node/node_service.h"
#include "app/log/app_log.h"
#include "app/update/update_folder.h"
#include "app/waits/scopes_for_tests.h"
#include "app/waits/wait_scope.h"
#include "core/private_temp.h"
#include "node_life/node_life.h"
#include "protocol/codec/json_io.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the process is gone (or only a zombie that its new parent has yet to reap).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
}

TEST(LocalCli, AHangingRunEndsAtItsBoundOrWithItsScopeAndTakesWhatItStartedWithIt) {
  struct Case {
    const char* name;
    bool end_scope;
    std::string answer;
  };
  const Case cases[] = {
      {"bound", false,
       "Setting up the local node failed: the bundled korvel CLI did not finish within 1 s"},
      {"scope's end", true, "the application is closing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = create_private_temp_dir(fs::temp_directory_path(), "korvel-cli-test");
    ASSERT_TRUE(folder) << folder.error().full_text();
    const fs::path cli = *folder / "korvel";
    const fs::path started = *folder / "started";
    {
      // A program of its own that outlives the script unless its process group is ended.
      std::ofstream script(cli);
      script << "#!/bin/sh\nsleep 60 &\necho $! > '" << started.string() << ".part'\nmv '"
             << started.string() << ".part' '" << started.string() << "'\nwait\n";
    }
    ::chmod(cli.c_str(), 0700);
    AppLog log;
    WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
    std::thread ender;
    if (c.end_scope) {
      ender = std::thread([&] {
        for (int i = 0; i < 400 && !fs::exists(started); ++i) {
          std::this_thread::sleep_for(10ms);
        }
        application.end();
      });
    }
    const auto began = std::chrono::steady_clock::now();
    auto ran = run_local_cli(application, cli, {"local-node", "setup"}, "Setting up the local node",
                             log, c.end_scope ? 60s : 1s);
    const auto took = std::chrono::steady_clock::now() - began;
    if (ender.joinable()) ender.join();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().full_text(), c.answer);
    EXPECT_LT(took, c.end_scope ? 5s : 30s);
    std::ifstream pid_file(started);
    pid_t grandchild = 0;
    pid_file >> grandchild;
    ASSERT_GT(grandchild, 0);
    bool gone = false;
    for (int i = 0; i < 500 && !(gone = process_gone(grandchild)); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "what the command line started still runs: " << grandchild;
    fs::remove_all(*folder);
  }
  EXPECT_EQ(kLocalCliLimit, 120s);
}

TEST(UpdateFolder, OnlyPlainArtifactNamesBecomeFiles) {
  const fs::path folder = "/updates";
  const std::pair<std::string_view, const char*> refused[] = {
      {"..", "invalid artifact filename: \"..\""},
      {".", "invalid artifact filename: \".\""},
      {"", "invalid artifact filename: \"\""},
      {"a/b.exe", "invalid artifact filename: \"a/b.exe\""},
      {"a\\b.exe", "invalid artifact filename: \"a\\\\b.exe\""},
      {"/setup.exe", "invalid artifact filename: \"/setup.exe\""},
  };
  for (const auto& [name, text] : refused) {
    auto path = artifact_file_path(folder, name);
    ASSERT_FALSE(path) << name;
    EXPECT_EQ(path.error().message, text);
  }
  auto path = artifact_file_path(folder, "setup.exe");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, folder / "setup.exe");
}

TEST(UpdateFolder, AStagedUpdateIsOnlyTheRegularFileAtItsName) {
  // What is checked is what is used: a link at the name to a file with the signed bytes, or a
  // FIFO there, is no staged update, and the FIFO is never waited on.
  auto folder = create_private_temp_dir(fs::temp_directory_path(), "korvel-update-test");
  ASSERT_TRUE(folder) << folder.error().message;
  const std::string bytes = "the signed update";
  crypto::Sha256Stream digest;
  digest.update(bytes);
  const std::string sha256 = digest.finish_hex();
  std::ofstream(*folder / "elsewhere.bin") << bytes;
  fs::create_symlink(*folder / "elsewhere.bin", *folder / "linked.bin");
  ASSERT_EQ(::mkfifo((*folder / "fifo.bin").c_str(), 0600), 0);
  for (const char* name : {"linked.bin", "fifo.bin", "missing.bin"}) {
    EXPECT_FALSE(check_staged_artifact(*folder / name, sha256, bytes.size())) << name;
  }
  EXPECT_EQ(check_staged_artifact(*folder / "elsewhere.bin", sha256, bytes.size()),
            *folder / "elsewhere.bin");
  EXPECT_FALSE(check_staged_artifact(*folder / "elsewhere.bin", sha256, bytes.size() + 1));
  fs::remove_all(*folder);
}

TEST(LocalNodeAnswers, ServiceStatusReadsAsOneDocument) {
  auto minimal = read_local_node_service(
      R"({"installed":false,"user_install":false,"state":"odd-word","version":"9"})");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(codec::to_json_text(*minimal),
            R"({"installed":false,"user_install":false,"state":"odd-word","binary":null,)"
            R"("config":null,"app_managed":false,"promoted":false})");
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"installed":false,"user_install":false})", "missing field `state` at line 1 column 40"},
      {R"({"user_install":false})", "missing field `installed` at line 1 column 22"},
      {R"({"installed":true,"user_install":true,"state":"running","binary":null,"binary":null})",
       "duplicate field `binary` at line 1 column 79"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"installed\":true,\"user_install\":true,\"state\":\"running\"}\nstarted\n",
       "trailing characters at line 2 column 1"},
      {R"(["x"])", "invalid type: string \"x\", expected a boolean at line 1 column 4"},
  };
  for (const auto& [text, error] : refused) {
    auto read = read_local_node_service(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, error) << text;
  }
}

TEST(LocalNodeAnswers, PromoteOutput) {
  auto started = read_promote_output(R"({"started":true,"autostart":{"x":[1]}})");
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->started);
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"{}", "missing field `started` at line 1 column 2"},
      {R"({"started":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
  };
  for (const auto& [text, error] : refused) {
    auto read = read_promote_output(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, error) << text;
  }
}

// The node folder's turn, held by another holder that lets it go during the wait: a wait for a
// look takes it then; one told the holder runs the node ends at its first try and never takes
// what that holder let go of for a change of its own.
TEST(NodeFolderTurn, AWaitTakesWhatALookLetsGoButNotWhatTheNodesHolderDoes) {
  struct Case {
    const char* name;
    bool holder_runs_the_node;
    bool taken;
    int pauses;
  };
  const Case cases[] = {
      {"a look", false, true, 1},
      {"the node's holder", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = create_private_temp_dir(fs::temp_directory_path(), "korvel-turn-test");
    ASSERT_TRUE(folder) << folder.error().full_text();
    {
      auto other = node_life::NodeFolderTurn::try_take(*folder);
      ASSERT_TRUE(other) << other.error().full_text();
      ASSERT_TRUE(*other);
      int pauses = 0;
      // The other holder lets go while the wait pauses: the moment is the wait's first pause.
      const node_life::Pause pause = [&](std::chrono::milliseconds) -> Status<> {
        ++pauses;
        other->reset();
        return Unit{};
      };
      auto turn = node_life::NodeFolderTurn::take(*folder, 10s, pause,
                                                  [&] { return c.holder_runs_the_node; });
      ASSERT_TRUE(turn) << turn.error().full_text();
      EXPECT_EQ(turn->has_value(), c.taken);
      EXPECT_EQ(pauses, c.pauses);
    }
    fs::remove_all(*folder);
  }
}

}  // namespace
}  // namespace korvel::app
