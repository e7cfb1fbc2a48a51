// Checklist changes, owner-step runs bound to the script hash, card history queries and custom
// stages against the pipeline.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/factory/card_calls.h"
#include "client/factory/step_args.h"
#include "client/mcp/gen/factory_tools.h"
#include "tests/factory/board_fixture.h"

namespace korvel::factory {
namespace {

using namespace testing;

// Bad JSON fails the test but still yields a default value, so the caller can carry on and report
// its own result.
json::Value parse(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value{};
}

// A card history's filter as the history tool reads it from a call's arguments.
Result<CardHistoryArgs> read_card_history_args(const json::Value& arguments) {
  // Reading takes two steps: the tool's reader checks the argument types, then card_history_filter
  // checks the values. A failure in the first step passes on its message alone.
  auto args = mcp::factory_tools::read_factory_card_history_args(arguments);
  if (!args) return Error{args.error().message};
  return card_history_filter(card_history_values(*args));
}

// A checklist change as the checklist tool reads it from a call's arguments.
Result<proto::FactoryChecklistOp> checklist_op_from_tool_args(
    const json::Value& arguments, std::span<const proto::FactoryCheckItem> checklist) {
  // A wrong type stops here, before the rule that exactly one change must be given is looked at.
  auto args = mcp::factory_tools::read_factory_checklist_args(arguments);
  if (!args) return Error{args.error().message};
  return checklist_change_from(checklist_values(*args), checklist);
}

proto::FactoryCheckItem item(std::string_view id, std::string text) {
  proto::FactoryCheckItem out;
  out.id = uuid(id);
  out.text = std::move(text);
  return out;
}

TEST(FactoryStepArgs, ChecklistOps) {
  // The items are chosen to collide: two share a text and the id prefix "abcd", the third has as
  // its text the start of the first one's id, and the fourth has spaces around its text.
  const std::vector<proto::FactoryCheckItem> checklist = {
      item("abcd1234-0000-4000-8000-000000000001", "Write docs"),
      item("abcd5678-0000-4000-8000-000000000002", "Write docs"),
      item("deadbeef-0000-4000-8000-000000000003", "abcd1234"),
      item("feed0000-0000-4000-8000-000000000004", " Ship "),
  };
  using Op = proto::FactoryChecklistOp;
  // Turns a change or its refusal into one short string; four characters of the id are enough to
  // tell which item was meant.
  const auto op = [&](std::string args) -> std::string {
    auto result = checklist_op_from_tool_args(parse(args), checklist);
    if (!result) return result.error().message;
    // The if constexpr branches matter because the alternatives have different members: text, for
    // example, is read from Add alone. An alternative not handled above the last return comes out
    // as "edit".
    return std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Op::Add>) return "add " + v.text;
          if constexpr (std::is_same_v<T, Op::Set>) {
            return (v.done ? "check " : "uncheck ") + json::to_string(v.id).substr(0, 4);
          }
          if constexpr (std::is_same_v<T, Op::Remove>)
            return "remove " + json::to_string(v.id).substr(0, 4);
          return "edit";
        },
        result->value);
  };
  EXPECT_EQ(op(R"({"add":" New "})"), "add New");
  // A blank add does not count, so check is the one change here. It fails because item texts are
  // compared with regard to case, and "ship" is not "Ship".
  EXPECT_EQ(op(R"({"add":"  ","check":"ship"})"), "no checklist item \"ship\" on this card");
  // Spaces around the text are ignored on both sides.
  EXPECT_EQ(op(R"({"add":"  ","check":" Ship"})"), "check feed");
  // Unlike texts, id prefixes match in either case.
  EXPECT_EQ(op(R"({"uncheck":"FEED"})"), "uncheck feed");
  EXPECT_EQ(op(R"({"remove":"deadbeef-0000"})"), "remove dead");
  // A text match wins over an id prefix.
  EXPECT_EQ(op(R"({"check":"abcd1234"})"), "check dead");
  EXPECT_EQ(op(R"({"check":"Write docs"})"),
            "\"Write docs\" names more than one checklist item; pass its id");
  EXPECT_EQ(op(R"({"check":"abcd"})"), "\"abcd\" names more than one checklist item; pass its id");
  // Three characters are too few for an id prefix, although feed0000 does start with them; four
  // were enough above.
  EXPECT_EQ(op(R"({"check":"fee"})"), "no checklist item \"fee\" on this card");
  EXPECT_EQ(op(R"({})"), "pass exactly one of add, check, uncheck or remove");
  EXPECT_EQ(op(R"({"add":"a","remove":"b"})"), "pass exactly one of add, check, uncheck or remove");
  // The type error wins over the count of changes, though two are given.
  EXPECT_EQ(op(R"({"add":"a","uncheck":3})"), "uncheck must be a string");
}

TEST(FactoryStepArgs, OwnerStepRunNeedsTheHashOfTheScriptRead) {
  const std::string hash(64, 'a');
  auto step = card("abcd0000-0000-4000-8000-000000000001");
  // The label is what makes a card an owner step, and the script carries the hash a caller must
  // repeat.
  step.labels = {"owner-step"};
  step.step_script = proto::FactoryStepScript{"sudo apt-get install x", hash};
  // The hash may come in capitals and with spaces around it; the request carries the lower-case
  // form.
  auto request = run_step_request_for_card(step, "  " + std::string(64, 'A') + " ", "cli-1");
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_EQ(request->card_id, step.id);
  EXPECT_EQ(request->script_sha256, hash);
  EXPECT_EQ(request->request_id, "cli-1");
  EXPECT_FALSE(request->person);

  // The same message answers a hash of the right length with a character that is not hexadecimal,
  // such as the g below.
  const std::string wrong_size =
      "script_sha256 must be the 64-character sha256 listed with the "
      "card's step_script";
  struct Case {
    std::string hash;
    std::string expected;
  } cases[] = {
      {std::string(63, 'a'), wrong_size},
      {std::string(63, 'a') + "g", wrong_size},
      {std::string(64, 'b'), "script_sha256 does not match the card's step_script (sha256 " + hash +
                                 "); read the script again"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_step_request_for_card(step, c.hash, "r").error().message, c.expected);
  }
  // Labels are compared with regard to case. The change is made on a copy so that step stays valid
  // for the next check.
  auto cased = step;
  cased.labels = {"Owner-Step"};
  EXPECT_EQ(run_step_request_for_card(cased, hash, "r").error().message,
            "card abcd0000-0000-4000-8000-000000000001 is not an owner step");
  auto bare = step;
  bare.step_script.reset();
  EXPECT_EQ(run_step_request_for_card(bare, hash, "r").error().message,
            "owner step abcd0000-0000-4000-8000-000000000001 has no script to run");
}

TEST(FactoryStepArgs, HistoryArguments) {
  // Kinds are lowered, dashes become underscores and blank entries are dropped, so "Check-Failed"
  // is read as check_failed.
  auto args = read_card_history_args(parse(R"({"kinds":["Check-Failed"," ","run_started"]})"));
  ASSERT_TRUE(args);
  EXPECT_EQ(args->kinds, (std::vector<std::string>{"check_failed", "run_started"}));
  // Without a limit 40 entries are asked for; the next check takes the highest limit allowed.
  EXPECT_EQ(args->limit, 40u);
  EXPECT_EQ(read_card_history_args(parse(R"({"limit":200})"))->limit, 200u);
  // The offset is applied: 03:04:05 at +01:00 is 02:04:05 in UTC.
  EXPECT_EQ(read_card_history_args(parse(R"({"since":"2026-01-02T03:04:05+01:00"})"))->since,
            json::parse_timestamp("2026-01-02T02:04:05Z").value());
  // Values out of range, fractions and strings all get the same message.
  for (const char* bad : {R"({"limit":0})", R"({"limit":201})", R"({"limit":3.5})",
                          R"({"limit":"5"})", R"({"limit":-1})"}) {
    EXPECT_EQ(read_card_history_args(parse(bad)).error().message,
              "limit must be a whole number from 1 to 200")
        << bad;
  }
  auto since = read_card_history_args(parse(R"({"since":" yesterday "})"));
  ASSERT_FALSE(since);
  EXPECT_EQ(since.error().message, "since is not an RFC 3339 time: yesterday");
  // The reason the time could not be read is kept as a cause beneath the message.
  EXPECT_FALSE(since.error().causes.empty());
  EXPECT_EQ(read_card_history_args(parse(R"({"kinds":"moved"})")).error().message,
            "kinds must be a list of strings");
}

TEST(FactoryStepArgs, HistoryKeepsTheNewestAfterSince) {
  std::vector<proto::FactoryCardEntry> journal;
  // Entry i has the text i and happens at second i, so texts can be checked as times. Every fifth
  // one, from 0 to 40, is a failed check.
  for (int i = 0; i < 45; ++i) {
    proto::FactoryCardEntry e;
    e.kind = i % 5 == 0 ? proto::FactoryEntryKind::CheckFailed : proto::FactoryEntryKind::Comment;
    e.text = std::to_string(i);
    e.at = json::Timestamp{i, 0};
    e.author.value = proto::FactoryEntryAuthor::Owner{};
    // The last entry alone has a column, which then shows up in its JSON below.
    if (i == 44) e.column = proto::FactoryColumn::InProgress;
    journal.push_back(e);
  }
  const auto all = card_history_json({}, journal);
  // The default limit keeps the newest 40 of 45, so 0 to 4 are left out and the list starts at 5,
  // oldest first.
  EXPECT_EQ(all.left_out, 5u);
  ASSERT_EQ(all.entries.size(), 40u);
  EXPECT_EQ(all.entries.front().as_object().find("text")->as_string(), "5");
  EXPECT_EQ(json::to_compact(all.entries.back()),
            R"({"at":"1970-01-01T00:00:44Z","by":{"kind":"owner"},"column":"In progress",)"
            R"("kind":"comment","text":"44"})");
  // Six failed checks come after second 10 and the limit keeps 30, 35 and 40. The three left out
  // are those cut by the limit; entries the filter rejects are not counted.
  CardHistoryArgs filtered{{"check_failed"}, 3, json::Timestamp{10, 0}};
  const auto some = card_history_json(filtered, journal);
  // 15, 20, ..., 40 are after 10; the entry at exactly 10 is not.
  EXPECT_EQ(some.left_out, 3u);
  ASSERT_EQ(some.entries.size(), 3u);
  EXPECT_EQ(some.entries[0].as_object().find("text")->as_string(), "30");
}

TEST(FactoryStepArgs, CustomStagesMustBeInThePipeline) {
  auto c = card("abcd0000-0000-4000-8000-000000000001");
  c.project_id = uuid("11111111-1111-4111-8111-111111111111");
  proto::FactoryBoard board;
  using M = proto::FactoryStageMode;
  // With no node reporting a pipeline there is nothing to check against, so the stage is accepted.
  EXPECT_TRUE(check_card_stage_keys(board, c, {{"deploy", M::On}}));
  board.nodes.resize(1);
  proto::FactoryStageDef plan;
  plan.id = "plan";
  proto::FactoryStageDef deploy;
  deploy.id = "deploy";
  board.nodes[0].pipelines = {{c.project_id, {plan, deploy}}};
  // Turning off a stage the pipeline lacks is accepted, and so is setting one to auto; switching
  // one on is refused, with the stages it does have listed in pipeline order.
  EXPECT_TRUE(check_card_stage_keys(board, c, {{"deploy", M::Off}, {"review", M::Off}}));
  EXPECT_TRUE(check_card_stage_keys(board, c, {{"lint", M::Auto}}));
  EXPECT_EQ(check_card_stage_keys(board, c, {{"lint", M::On}}).error().message,
            "the project's pipeline has no stage 'lint' (it has plan, deploy)");
}

}  // namespace
}  // namespace korvel::factory
