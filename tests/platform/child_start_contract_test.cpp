// What a child's start promises on every system it has a body for, met through the doors alone
// (no system header): the words a child gets back whole, whatever they hold; the product's
// secrets kept from it whatever their case where the system ignores case, unless it is declared
// to receive one; a batch file never started; a run past its deadline ended; a stop before the
// start starting nothing. The child is child_words, which says what it was given.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/environment_variables.h"
#include "platform/local_boundary/program.h"

namespace korvel::platform {
namespace {

using local_boundary::Program;

const Program kChild = Program::own(KORVEL_CHILD_WORDS);

// The child's output with the line ends a system's text output may add taken out.
std::string lines_of(const std::string& out) {
  std::string kept;
  for (char c : out) {
    if (c != '\r') kept += c;
  }
  return kept;
}

TEST(ChildStartContract, EachWordComesBackWhole) {
  const std::vector<std::string> words{
      "plain",    "",          "two words",          "say \"hi\"",     "C:\\dir\\",
      "a\\\\\"b", "tab\there", "%PATH% $HOME ^&|<>", "Grüße aus Köln", "日本語"};
  std::vector<std::string> arguments{"--words"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  auto ran = run_program(kChild, arguments);
  ASSERT_TRUE(ran) << ran.error().full_text();
  std::string expected;
  for (const std::string& word : words) expected += "[" + word + "]\n";
  EXPECT_EQ(lines_of(ran->out), expected);
  EXPECT_EQ(ran->exit_code, 7) << ran->status_text();
  EXPECT_FALSE(ran->timed_out);
}

TEST(ChildStartContract, TheProductsSecretsAreKeptFromTheChildUnlessDeclared) {
  ASSERT_TRUE(set_environment_variable("KORVEL_CONTRACT_TOKEN", "secret"));
  ASSERT_TRUE(set_environment_variable("KORVEL_CONTRACT_PROFILE", "work"));
  ASSERT_TRUE(set_environment_variable("CONTRACT_PLAIN", "kept"));
  const std::vector<std::string> asked{"--env", "KORVEL_CONTRACT_TOKEN", "KORVEL_CONTRACT_PROFILE",
                                       "CONTRACT_PLAIN"};
  auto ran = run_program(kChild, asked);
  ASSERT_TRUE(ran) << ran.error().full_text();
  EXPECT_EQ(lines_of(ran->out),
            "KORVEL_CONTRACT_TOKEN unset\nKORVEL_CONTRACT_PROFILE=work\nCONTRACT_PLAIN=kept\n");
  EXPECT_TRUE(ran->success()) << ran->status_text();

  RunOptions declared;
  declared.environment.secrets_received = {"KORVEL_CONTRACT_TOKEN"};
  auto given = run_program(kChild, {"--env", "KORVEL_CONTRACT_TOKEN"}, declared);
  ASSERT_TRUE(given) << given.error().full_text();
  EXPECT_EQ(lines_of(given->out), "KORVEL_CONTRACT_TOKEN=secret\n");
  EXPECT_TRUE(given->success()) << given->status_text();
}

TEST(ChildStartContract, WhatNoStartMayRunIsRefusedInWords) {
  auto batch = run_program(Program::recorded("tool.CMD"), {});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().full_text(),
            "running tool.CMD: not using tool.CMD: a batch file is run by the command "
            "interpreter, which takes its words by rules of its own");
  auto bare = run_program(Program::own("child_words"), {});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().full_text(),
            "running child_words: not using child_words: a program of these programs' own is "
            "named by its path");
}

TEST(ChildStartContract, AHiddenDetachedChildRunsItsWordsAndARefusedOneIsToldInWords) {
  auto child = start_hidden_detached(kChild, {"--words", "a b", ""}, {});
  ASSERT_TRUE(child) << child.error().reason();
  ASSERT_TRUE(child->ends_within(std::chrono::seconds(60)));
  const ChildExit exit = child->reap();
  EXPECT_EQ(exit.exit_code, 7) << exit.text();
  auto batch = start_hidden_detached(Program::recorded("tool.CMD"), {}, {});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().reason(),
            "not using tool.CMD: a batch file is run by the command interpreter, which takes its "
            "words by rules of its own");
}

TEST(ChildStartContract, ARunPastItsDeadlineIsEndedAndAStoppedOneNeverStarts) {
  RunOptions quick;
  quick.deadline = std::chrono::milliseconds(200);
  auto slow = run_program(kChild, {"--wait"}, quick);
  ASSERT_TRUE(slow) << slow.error().full_text();
  EXPECT_TRUE(slow->timed_out);
  EXPECT_FALSE(slow->success()) << "it was ended: " << slow->status_text();

  bool asked = false;
  auto refused = run_program(kChild, {"--words", "x"}, {}, [&asked] {
    asked = true;
    return false;
  });
  ASSERT_TRUE(refused) << refused.error().full_text();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(refused->stopped);
  EXPECT_EQ(refused->out, "");
}

}  // namespace
}  // namespace korvel::platform
