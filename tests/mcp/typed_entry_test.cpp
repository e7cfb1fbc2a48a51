// A tool's values handed over typed, as `korvel time`, `notes`, `settings` and `agent-cli` hand
// them, are judged as the tool's JSON reader judges the same values sent by an agent: the same
// trims, bounds, defaults and refusal texts, refused at the same step.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/gen/agent_cli_tools.h"
#include "client/mcp/gen/knowledge_tools.h"
#include "client/mcp/gen/settings_tools.h"
#include "client/mcp/gen/time_tools.h"
#include "protocol/json/value.h"

namespace korvel::mcp {
namespace {

// A text that does not parse fails the test but still returns a default value, so the caller
// carries on without dereferencing an empty result.
json::Value args(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

// One argument as the handler sees it: its value or its refusal.
template <class T>
void expect_same(const tool_framework::Checked<T>& typed, const tool_framework::Checked<T>& read,
                 std::string_view field) {
  // The assert keeps the dereferences below valid. It leaves only this helper, not the calling
  // test, so the caller goes on to compare its remaining fields and one mismatch does not hide
  // another.
  ASSERT_EQ(static_cast<bool>(typed), static_cast<bool>(read)) << field;
  if (typed) {
    EXPECT_EQ(*typed, *read) << field;
  } else {
    EXPECT_EQ(typed.error().message, read.error().message) << field;
  }
}

// A refusal made before the handler runs, or none.
template <class Args>
std::optional<std::string> refusal(const Result<Args, tool_framework::ToolArgError>& outcome) {
  // Reduces an outcome to its refusal text, so that the typed side and the JSON side can be
  // compared with one EXPECT_EQ. Two accepted calls compare equal as nullopt, which says nothing
  // of their values.
  if (outcome) return std::nullopt;
  return outcome.error().message;
}

// tags(3) gives "t0", "t1", "t2": the same names the JSON rows spell out by hand, so both sides
// must change together.
std::vector<std::string> tags(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("t" + std::to_string(i));
  return out;
}

// Each row states one input twice, as a typed struct and as JSON. The two are checked by separate
// functions, and the results are then compared field by field, whether a field holds a value or a
// refusal.
TEST(TypedEntry, TimerStartTrimsTextsAndBoundsTheTags) {
  struct Case {
    time_tools::TimerStartInput typed;
    std::string_view json;
  };
  // An unset optional stands for an absent key, while an empty vector stands for a sent []. The
  // rows with 20 and 21 tags sit on either side of the tag bound.
  const Case cases[] = {
      {{}, "{}"},
      {{"  Deploy ", " acme ", std::vector<std::string>{" a ", ""}},
       R"({"description": "  Deploy ", "project": " acme ", "tags": [" a ", ""]})"},
      {{"   ", "", std::nullopt}, R"({"description": "   ", "project": ""})"},
      {{std::nullopt, std::nullopt, tags(20)},
       R"({"tags": ["t0","t1","t2","t3","t4","t5","t6","t7","t8","t9","t10","t11","t12","t13",
                    "t14","t15","t16","t17","t18","t19"]})"},
      {{std::nullopt, std::nullopt, tags(21)},
       R"({"tags": ["t0","t1","t2","t3","t4","t5","t6","t7","t8","t9","t10","t11","t12","t13",
                    "t14","t15","t16","t17","t18","t19","t20"]})"},
      {{std::nullopt, std::nullopt, std::vector<std::string>{}}, R"({"tags": []})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto typed = time_tools::check_timer_start_input(c.typed);
    const auto read = time_tools::read_timer_start_args(args(c.json));
    // This holds for the row with 21 tags too: that refusal sits inside the tags field, and the
    // call as a whole still reads.
    ASSERT_TRUE(typed && read);
    expect_same(typed->description, read->description, "description");
    expect_same(typed->project, read->project, "project");
    expect_same(typed->tags, read->tags, "tags");
  }
  // The loop shows only that both sides agree, and they would also agree on a wrong text. The
  // refusal is therefore pinned here once, word for word.
  const auto too_many = time_tools::check_timer_start_input(
      time_tools::TimerStartInput{std::nullopt, std::nullopt, tags(21)});
  ASSERT_TRUE(too_many);
  ASSERT_FALSE(too_many->tags);
  EXPECT_EQ(too_many->tags.error().message, "at most 20 tags");
}

TEST(TypedEntry, EntryLengthsAndTagsOfNewAndChangedEntries) {
  struct Case {
    std::optional<std::uint64_t> minutes;
    std::string_view json;
  };
  // The values come in neighbouring pairs, 0 with 1 and 10080 with 10081, so a bound moved by one
  // on a single side shows up as a disagreement. The last is the largest 64-bit unsigned value,
  // which a reader going through a signed or floating type could not keep exactly.
  const Case lengths[] = {
      {std::nullopt, "{}"},
      {0, R"({"duration_minutes": 0})"},
      {1, R"({"duration_minutes": 1})"},
      {10080, R"({"duration_minutes": 10080})"},
      {10081, R"({"duration_minutes": 10081})"},
      {18446744073709551615u, R"({"duration_minutes": 18446744073709551615})"},
  };
  for (const Case& c : lengths) {
    SCOPED_TRACE(c.json);
    time_tools::TimeEntryCreateInput typed;
    typed.start = "2026-01-01T10:00";
    typed.duration_minutes = c.minutes;
    const auto checked = time_tools::check_time_entry_create_input(typed);
    json::Value sent = args(c.json);
    // The rows carry only the length, so the start is added here. It must be the same text as
    // typed.start above, or the comparison of start fails for a reason unrelated to the length.
    sent.as_object().insert("start", json::Value(std::string("2026-01-01T10:00")));
    const auto read = time_tools::read_time_entry_create_args(sent);
    ASSERT_TRUE(checked && read);
    expect_same(checked->duration_minutes, read->duration_minutes, "duration_minutes");
    expect_same(checked->start, read->start, "start");
    // Neither side sets tags in this loop, so this compares what each makes of absent ones.
    expect_same(checked->tags, read->tags, "tags");
  }
  // A change keeps the tags apart from an empty list, which clears them.
  for (const auto& [typed_tags, json] :
       {std::pair<std::optional<std::vector<std::string>>, std::string_view>{std::nullopt, "{}"},
        {std::vector<std::string>{}, R"({"tags": []})"},
        {std::vector<std::string>{"x"}, R"({"tags": ["x"]})"}}) {
    SCOPED_TRACE(json);
    time_tools::TimeEntryUpdateInput typed;
    typed.entry_id = " e ";
    typed.tags = typed_tags;
    // The loop variable json hides the namespace for plain uses, but a name before :: is looked up
    // among namespaces and types only, so json::Value still means the type while args(json) takes
    // the row's text.
    json::Value sent = args(json);
    sent.as_object().insert("entry_id", json::Value(std::string(" e ")));
    const auto checked = time_tools::check_time_entry_update_input(typed);
    const auto read = time_tools::read_time_entry_update_args(sent);
    ASSERT_TRUE(checked && read);
    // Comparing the optional contents matters here: if one side turned absent tags into an empty
    // list, an update that never mentioned tags would no longer match its JSON twin.
    expect_same(checked->tags, read->tags, "tags");
    expect_same(checked->entry_id, read->entry_id, "entry_id");
  }
}

TEST(TypedEntry, RequiredTextsLeftBlankAreRefusedWithTheReadersTexts) {
  // Notes read their arguments late: the refusal waits for the handler.
  knowledge_tools::NotesWriteInput note;
  // The three fields are blank in different ways, two spaces, nothing and one space, so trimming
  // and the test for emptiness are both exercised.
  note.path = "  ";
  note.content = "";
  note.vault = " ";
  const auto typed_note = knowledge_tools::check_notes_write_input(note);
  const auto read_note = knowledge_tools::read_notes_write_args(
      args(R"({"path": "  ", "content": "", "vault": " "})"));
  // Both calls read as a whole even though path is refused; the refusal is held in the field until
  // something looks at it.
  ASSERT_TRUE(typed_note && read_note);
  expect_same(typed_note->path, read_note->path, "path");
  expect_same(typed_note->content, read_note->content, "content");
  expect_same(typed_note->vault, read_note->vault, "vault");
  EXPECT_EQ(typed_note->path.error().message, "path is required");

  // A setting's key is read at once: the call is refused before its handler runs.
  for (const std::optional<std::string>& key :
       {std::optional<std::string>(" "), std::optional<std::string>(" theme ")}) {
    SCOPED_TRACE(key.value_or("none"));
    settings_tools::SettingsGetInput typed{key};
    json::Object sent;
    sent.insert("key", json::Value(*key));
    const auto checked = settings_tools::check_settings_get_input(typed);
    const auto read = settings_tools::read_settings_get_args(json::Value(std::move(sent)));
    // Here the outcome itself carries the refusal, unlike the notes above, so whole outcomes are
    // compared. For " theme " both sides may accept and this then compares nullopt with nullopt,
    // which is why the key is compared separately below.
    EXPECT_EQ(refusal(checked), refusal(read));
    if (checked && read) {
      EXPECT_EQ(checked->key, read->key);
    }
  }
  // The key is given and only the value is missing, so the refusal can come from nothing but the
  // value. It ends the whole call, not one field.
  const auto no_value = settings_tools::check_settings_set_input(
      settings_tools::SettingsSetInput{"theme", std::nullopt});
  EXPECT_EQ(refusal(no_value),
            std::optional<std::string>(
                "value is required (use korvel_settings_unset to remove a setting)"));

  agent_cli_tools::AgentClisAutoUpdateInput update{true, "  builder "};
  const auto typed_update = agent_cli_tools::check_agent_clis_auto_update_input(update);
  const auto read_update = agent_cli_tools::read_agent_clis_auto_update_args(
      args(R"({"enabled": true, "node": "  builder "})"));
  ASSERT_TRUE(typed_update && read_update);
  // In this tool enabled is a checked field that can hold a refusal, while node is compared
  // directly as a plain value.
  expect_same(typed_update->enabled, read_update->enabled, "enabled");
  EXPECT_EQ(typed_update->node, read_update->node);
}

}  // namespace
}  // namespace korvel::mcp
