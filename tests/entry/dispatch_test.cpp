// The commands that run without a node, through the whole dispatcher, and the commands this build
// does not have.

#include <gtest/gtest.h>

#include "client/main/async_main.h"
#include "client/main/not_available.h"
#include "entry_test_support.h"

namespace korvel::entry {
namespace {

using testing::AppTest;
using testing::run_korvel;
using testing::ScopedEnv;
using testing::write_file;

TEST_F(AppTest, ProfileCommandsRunLocally) {
  const struct {
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;
  } steps[] = {
      {{"profile", "add", "lab", "--host", "lab.example", "--token", "t"},
       0,
       "Profile 'lab' saved.\n(Set as default.)\n",
       "warning: other local users can read a --token value in the process list; set KORVEL_TOKEN "
       "or use --token - (standard input) instead\n"},
      {{"profile", "add", "ci", "--port", "9300", "--nodes", "a:1,b:2", "--tls"},
       0,
       "Profile 'ci' saved.\n",
       ""},
      {{"profile", "ls"},
       0,
       "ci  127.0.0.1:9300 tls nodes=a:1,b:2\nlab (default)  lab.example:9178\n",
       ""},
      {{"profile", "show"},
       0,
       "Profile: lab\n  (default)\n  host:  lab.example\n  token: ****\n",
       ""},
      {{"profile", "use", "nope"},
       1,
       "",
       "Error: profile 'nope' not found - run `korvel profile list` to see saved profiles\n"},
      {{"profile", "rm", "lab"}, 0, "Profile 'lab' removed.\n", ""},
      {{"profile", "show"}, 1, "", "Error: no profile specified and no default set\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.words[1]);
    const auto result = run_korvel(step.words);
    EXPECT_EQ(result.status, step.status);
    EXPECT_EQ(result.out, step.out);
    EXPECT_EQ(result.err, step.err);
  }
}

TEST_F(AppTest, IdentityListAndForgetRunLocally) {
  write_file(config_folder() / "known_nodes.toml",
             "[nodes.\"node-a.example:9178\"]\n"
             "identity = \"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\"\n"
             "node_id = \"n1\"\n"
             "verified_at = \"2024-05-01T12:00:00Z\"\n");
  const auto listed = run_korvel({"identity", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("node-a.example:9178"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("0011-2233-4455-6677"), std::string::npos) << listed.out;

  EXPECT_EQ(run_korvel({"identity", "forget", "NODE-A.example"}).status, 0);
  const auto after = run_korvel({"identity", "ls"});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out.find("node-a.example"), std::string::npos) << after.out;

  write_file(config_folder() / "known_nodes.toml", "not toml = =");
  const auto broken = run_korvel({"identity", "list"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("Error: parsing ")) << broken.err;
}

TEST_F(AppTest, TheTextOfACommandThisBuildLacks) {
  // Every command of this build runs; a declaration on the unavailable reach would print this.
  EXPECT_EQ(not_available_text("discover"), "korvel discover: not available in this build");
}

TEST_F(AppTest, SessionCommandsTakeTheConnectedReach) {
  // Without a token anywhere the connected reach stops before dialling, which shows the command
  // went there and not to the local or unavailable ones.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"ls"},
                                                {"kill", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
                                                {"factory", "projects"},
                                                {"history", "list"}}) {
    const auto result = run_korvel(words);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("error: a daemon token is required for this command"))
        << result.err;
  }
}

TEST_F(AppTest, TokenWarningOnlyForATokenTypedOnTheCommandLine) {
  const auto typed = run_korvel({"--token", "t", "profile", "list"});
  EXPECT_EQ(typed.status, 0);
  EXPECT_EQ(typed.err, std::string(kTokenOnCommandLineWarning) + "\n");

  ScopedEnv env({{"KORVEL_TOKEN", "t"}});
  const auto from_env = run_korvel({"profile", "list"});
  EXPECT_EQ(from_env.status, 0);
  EXPECT_EQ(from_env.err, "");
}

}  // namespace
}  // namespace korvel::entry
