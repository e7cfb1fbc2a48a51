// What a child is given of this program's environment, by its declaration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/child_process.h"
#include "platform/local_boundary/child_start.h"
#include "platform/local_boundary/program_lookup.h"

namespace korvel::platform::local_boundary {
namespace {

const std::vector<std::string> kGiven{
    "HOME=/home/u",          "KORVEL_TOKEN=cli-token", "OLMET_TOKEN=older-token",
    "KORVEL_UPDATE_TOKEN=u", "KORVEL_PROFILE=work",    "OLMETD_PORT=9178",
    "INVOCATION_ID=abc",     "PATH=/a::b:.:/c:",       "LANG=C.UTF-8"};

TEST(ChildEnvironment, EachDeclarationGivesItsShareAndNeverAnUndeclaredSecret) {
  struct Case {
    const char* what;
    ChildEnvironment declared;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"a tool of the programs: settings, no secret",
       {},
       {"HOME=/home/u", "KORVEL_PROFILE=work", "OLMETD_PORT=9178", "INVOCATION_ID=abc",
        "PATH=/a:/c", "LANG=C.UTF-8"}},
      {"a child declared to receive the token",
       {.secrets_received = {"KORVEL_TOKEN"}},
       {"HOME=/home/u", "KORVEL_TOKEN=cli-token", "KORVEL_PROFILE=work", "OLMETD_PORT=9178",
        "INVOCATION_ID=abc", "PATH=/a:/c", "LANG=C.UTF-8"}},
      {"a node: none of the product's variables",
       node_environment(),
       {"HOME=/home/u", "PATH=/a:/c", "LANG=C.UTF-8"}},
      {"a program run in a wrapper's place: what the wrapper was given",
       {.product = ProductVariables::handed_on},
       {"HOME=/home/u", "KORVEL_TOKEN=cli-token", "OLMET_TOKEN=older-token",
        "KORVEL_UPDATE_TOKEN=u", "KORVEL_PROFILE=work", "OLMETD_PORT=9178", "INVOCATION_ID=abc",
        "PATH=/a:/c", "LANG=C.UTF-8"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_environment(c.declared, kGiven), c.expected) << c.what;
  }
}

TEST(ChildEnvironment, AStartedChildHoldsNoSecretOfThisProgram) {
  ::setenv("KORVEL_TOKEN", "cli-token-in-the-parent", 1);
  ::setenv("OLMET_TOKEN", "older-token-in-the-parent", 1);
  auto ran = run_program(korvel::platform::local_boundary::Program::own("/bin/sh"), {"-c", "env"});
  ::unsetenv("KORVEL_TOKEN");
  ::unsetenv("OLMET_TOKEN");
  ASSERT_TRUE(ran) << ran.error().full_text();
  EXPECT_TRUE(ran->success()) << ran->status_text();
  EXPECT_EQ(ran->out.find("token-in-the-parent"), std::string::npos) << ran->out;
  EXPECT_NE(ran->out.find("PATH="), std::string::npos);
}

// What a library's launch of another program is told to change: the secret goes, the relative
// entry of PATH goes, the rest is left as it is.
TEST(ChildEnvironment, ALaunchByALibraryIsToldToDropTheSecretsAndTheRelativePath) {
  ::setenv("KORVEL_TOKEN", "s3cret", 1);
  ::setenv("KORVEL_LAUNCH_PLAIN", "kept", 1);
  const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (".:" + path).c_str(), 1);
  const auto changes = environment_changes({});
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("KORVEL_TOKEN");
  ::unsetenv("KORVEL_LAUNCH_PLAIN");
  auto change_of = [&](std::string_view name) -> const EnvironmentChange* {
    for (const auto& change : changes) {
      if (change.name == name) return &change;
    }
    return nullptr;
  };
  ASSERT_NE(change_of("KORVEL_TOKEN"), nullptr);
  EXPECT_EQ(change_of("KORVEL_TOKEN")->value, std::nullopt);
  ASSERT_NE(change_of("PATH"), nullptr);
  EXPECT_EQ(change_of("PATH")->value,
            search_path_without_relative_entries("." + std::string(":") + path));
  EXPECT_EQ(change_of("KORVEL_LAUNCH_PLAIN"), nullptr);
  EXPECT_EQ(change_of("HOME"), nullptr);
}

}  // namespace
}  // namespace korvel::platform::local_boundary
