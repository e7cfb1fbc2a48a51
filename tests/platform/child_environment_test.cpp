// What a child is given of this program's environment, by its declaration.

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/local_boundary/child_start.h"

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
  auto ran = run_program("/bin/sh", {"-c", "env"});
  ::unsetenv("KORVEL_TOKEN");
  ::unsetenv("OLMET_TOKEN");
  ASSERT_TRUE(ran) << ran.error().full_text();
  EXPECT_TRUE(ran->success()) << ran->status_text();
  EXPECT_EQ(ran->out.find("token-in-the-parent"), std::string::npos) << ran->out;
  EXPECT_NE(ran->out.find("PATH="), std::string::npos);
}

}  // namespace
}  // namespace korvel::platform::local_boundary
