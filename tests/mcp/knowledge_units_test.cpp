// The pure parts of `korvel mcp`'s tools and of the documentation: lookups, screen text, setting
// texts, the tool listing lines, the page reader and the search's word rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/docs/docs.h"
#include "client/mcp/families/session_lookup.h"
#include "client/mcp/families/settings_text.h"
#include "client/tool_framework/tool_list_text.h"
#include "protocol/json/uuid.h"

namespace korvel {
namespace {

// Calls the lookup, formatting and documentation functions directly with literal input and
// compares the text they return, mostly whole, so wording and spacing are part of what is checked.
// Small builders make sessions, agents and JSON values, and tables of query and expected text
// drive the cases with many variants. The session, screen and settings tests bring their own data,
// while the page, search and guide tests read the program's own documentation, so an edit to those
// pages can change what they expect.
json::Value parse(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  // A text that does not parse has already been reported above; the default value lets the test go
  // on without dereferencing an empty result.
  return value ? *value : json::Value();
}

// Dereferences without a check, so it is for well-formed literals only.
json::Uuid uuid(std::string_view text) {
  return *json::parse_uuid(text);
}

// A session without a name passes nullopt, which the label shows as "(unnamed)".
proto::SessionInfo session(std::string_view id, std::optional<std::string> name) {
  proto::SessionInfo s{};
  s.id = uuid(id);
  s.name = std::move(name);
  return s;
}

proto::AgentInfo agent(std::string_view id, std::string title) {
  proto::AgentInfo a{};
  a.id = uuid(id);
  a.title = std::move(title);
  return a;
}

// Turns success and failure into one string so that a single table column can expect either. The
// "error: " prefix is added here and is not part of the lookup's message.
std::string outcome(const Result<mcp::SessionOrAgent>& found) {
  if (!found) return "error: " + found.error().message;
  return mcp::session_or_agent_label(*found);
}

TEST(SessionLookup, FindsWhatTheUserPasted) {
  // The data is made to collide: two names differ only in case, one session and the agent share
  // the prefix "abcd", and the last session's name looks like the start of an id.
  const std::vector<proto::SessionInfo> sessions = {
      session("3f2a0000-0000-4000-8000-000000000001", "Build"),
      session("beef0000-0000-4000-8000-000000000002", "build"),
      session("abcd0000-0000-4000-8000-000000000003", std::nullopt),
      session("cafe0000-0000-4000-8000-000000000005", "beef2")};
  const std::vector<proto::AgentInfo> agents = {
      agent("abcd1111-0000-4000-8000-000000000004", "Reviewer")};
  // Blanks, quotes, backticks and angle brackets around a query are dropped, case is ignored, and
  // a full id may lack its hyphens. A prefix needs enough digits: "3f2a" finds the first session,
  // while "3f2" finds nothing though that id begins with it. An unknown full id gets a different
  // message from an unknown short query.
  const struct {
    std::string query;
    std::string expected;
  } cases[] = {
      {" \"3f2a\" ", "session 3f2a0000-0000-4000-8000-000000000001 (Build)"},
      {"`3F2A`", "session 3f2a0000-0000-4000-8000-000000000001 (Build)"},
      {"<3f2a0000000040008000000000000001>",
       "session 3f2a0000-0000-4000-8000-000000000001 (Build)"},
      {"reviewer", "agent abcd1111-0000-4000-8000-000000000004 (Reviewer)"},
      {"abcd",
       "error: abcd matches more than one: session abcd0000-0000-4000-8000-000000000003 "
       "(unnamed), agent abcd1111-0000-4000-8000-000000000004 (Reviewer). Pass the full id"},
      {"BUILD",
       "error: BUILD matches more than one: session 3f2a0000-0000-4000-8000-000000000001 "
       "(Build), session beef0000-0000-4000-8000-000000000002 (build). Pass the full id"},
      // A hexadecimal name is found by name only when no id begins with it.
      {"beef2", "session cafe0000-0000-4000-8000-000000000005 (beef2)"},
      {"3f2", "error: no session or agent matches 3f2; korvel_list_sessions lists the sessions"},
      {"  '' ", "error: session is empty: pass the id the user pasted"},
      {"99990000-0000-4000-8000-000000000001",
       "error: no session or agent 99990000-0000-4000-8000-000000000001 is visible to you: it "
       "may have ended, or it runs on another node or as another account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(outcome(mcp::match_session_or_agent(c.query, sessions, agents)), c.expected);
  }
}

TEST(SessionLookup, PicksOneLiveSubagent) {
  proto::AgentInfo a = agent("abcd1111-0000-4000-8000-000000000004", "Lead");
  // The arguments are the call id, the task id, the name and the status; a subagent that has no
  // task yet passes nullopt as its task id.
  const auto sub = [](std::string call, std::optional<std::string> task,
                      std::optional<std::string> name, proto::AgentSubagentStatus status) {
    proto::AgentSubagent s{};
    s.tool_use_id = std::move(call);
    s.task_id = std::move(task);
    s.name = std::move(name);
    s.status = status;
    return s;
  };
  // Idle counts as live just as Running does, Completed does not. "Fresh" is running but has no
  // task id to return, and the last two names are equal once case is ignored.
  a.subagents = {sub("toolu_1", "Task-1", "Reviewer", proto::AgentSubagentStatus::Idle),
                 sub("toolu_2", std::nullopt, "Fresh", proto::AgentSubagentStatus::Running),
                 sub("toolu_3", "t3", "Done", proto::AgentSubagentStatus::Completed),
                 sub("toolu_4", "t4", "twin", proto::AgentSubagentStatus::Running),
                 sub("toolu_5", "t5", "Twin", proto::AgentSubagentStatus::Running)};
  // Whichever way a subagent is named, the result is its task id: "toolu_1" gives "Task-1". Names
  // ignore case but ids do not, so "reviewer" is found and "task-1" is not.
  const struct {
    std::string query;
    std::string expected;
  } cases[] = {
      {"reviewer", "Task-1"},
      {"Task-1", "Task-1"},
      {"toolu_1", "Task-1"},
      {"task-1", "error: agent abcd1111-0000-4000-8000-000000000004 has no subagent task-1"},
      {"fresh", "error: subagent fresh has not started a task yet: try again shortly"},
      {"Done", "error: subagent Done is no longer running"},
      {"TWIN", "error: TWIN names more than one subagent: pass its task id"},
      {" ", "error: subagent is empty: pass its task id, call id or name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto task = mcp::resolve_subagent_task(a, c.query);
    EXPECT_EQ(task ? *task : "error: " + task.error().message, c.expected);
  }
}

TEST(ScreenText, EscapesGoAndLineEndsBecomeLineFeeds) {
  // Each piece loses its line end, the pieces are joined with line feeds, and empty lines at the
  // end go.
  EXPECT_EQ(mcp::shape_screen_text({"a\r\n", "b\r", "\x1b[31mc\x1b[0m\r\n", "\r\n"}), "a\nb\nc");
  EXPECT_EQ(mcp::shape_screen_text({"\r\n\n"}), "");
  // Only line ends are trimmed from the end: the last line's two spaces stay.
  EXPECT_EQ(mcp::shape_screen_text({"x\n  \n\n"}), "x\n  ");
  // A title sequence ends at a bell or at escape and backslash. An escape followed by something
  // else also ends it, and the text after that is kept, or read as a new sequence if it is one. A
  // sequence cut off by the end of the text is dropped.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]0;title\x1b\\text", "text"},
      {"\x1b]0;ti\x1bXtle", "Xtle"},
      {"\x1b]0;ti\x1b\x1b[1mok", "ok"},
      {"\x1b[1;2", ""},
      {"a\x1b", "a"},
      {"a\x1b(Bb", "aBb"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::strip_terminal_escapes(c.in), c.out) << c.in;
}

TEST(ScreenText, HistoryStopsAtItsLimit) {
  mcp::HistoryLines history(10);
  // The limit counts the characters of the lines and no separators: 3 + 4 is 7 here, and "hij"
  // brings it to exactly 10.
  EXPECT_TRUE(history.add({"abc", "defg"}));
  EXPECT_FALSE(history.add({"hij", "k"}));  // "k" would pass the limit after "hij"
  EXPECT_FALSE(history.add({"l"}));         // nothing more once full
  // A refused batch is not undone: "hij" was kept although its call returned false.
  EXPECT_EQ(history.lines(), (std::vector<std::string>{"abc", "defg", "hij"}));
  // Reaching the limit exactly is still a success; false means that a line was left out.
  mcp::HistoryLines exact(3);
  EXPECT_TRUE(exact.add({"abc"}));
  EXPECT_EQ(exact.lines(), std::vector<std::string>{"abc"});
}

TEST(SettingsText, KeysValuesAndPreviews) {
  EXPECT_EQ(mcp::prefixed_setting_key("theme"), "korvel-theme");
  EXPECT_EQ(mcp::prefixed_setting_key("korvel-theme"), "korvel-theme");
  // The prefix is recognised only in lower case, so this key gets a second one.
  EXPECT_EQ(mcp::prefixed_setting_key("Korvel-theme"), "korvel-Korvel-theme");
  mcp::Preferences values;
  EXPECT_EQ(mcp::render_settings_list(values),
            "No settings saved yet. They appear once a Korvel app connected to this cluster has "
            "started.");
  // Eighty characters are shown whole; the 81-character value below is cut to 80 and followed by
  // "...".
  values.emplace("korvel-a", json::Value(std::string(80, 'x')));
  values.emplace("korvel-b", json::Value(std::string(81, 'y')));
  // In the list each run of white space becomes one space and the trailing one goes, which keeps a
  // setting on one line. Reading the setting alone returns the string untouched.
  values.emplace("korvel-c", json::Value("two\n  lines "));
  values.emplace("korvel-d", parse(R"({"z":1,"a":[true]})"));
  EXPECT_EQ(mcp::render_settings_list(values),
            "4 settings:\nkorvel-a = " + std::string(80, 'x') +
                "\nkorvel-b = " + std::string(80, 'y') +
                "...\nkorvel-c = two lines\nkorvel-d = {\"a\":[true],\"z\":1}");
  // A value that is not a string is printed as indented JSON, its keys sorted although "z" was
  // written first.
  EXPECT_EQ(*mcp::setting_text(values, "korvel-d"), "{\n  \"a\": [\n    true\n  ],\n  \"z\": 1\n}");
  EXPECT_EQ(*mcp::setting_text(values, "korvel-c"), "two\n  lines ");
  EXPECT_EQ(mcp::setting_text(values, "korvel-e").error().message,
            "korvel-e is not set. korvel_settings_list shows the settings that are.");
}

TEST(SettingsText, AgentCliStatus) {
  proto::AiSetupStatus status{};
  status.node_name = "box";
  const auto check = [](std::string key, std::string label, proto::AiSetupState state,
                        std::optional<std::string> detail) {
    proto::AiSetupCheck c{};
    c.key = std::move(key);
    c.label = std::move(label);
    c.state = state;
    c.detail = std::move(detail);
    return c;
  };
  // A failed hooks check gets a line of its own without the dash, and the sentence about no agent
  // CLI being found is not added. The user is still unset, hence the "?".
  status.checks = {check("hooks", "Hooks", proto::AiSetupState::Error, "broken")};
  EXPECT_EQ(mcp::render_agent_cli_status(status),
            "Agent CLIs on box (run as ?). Automatic updates: off.\nHooks: broken");
  // Only keys that begin with "cli:" are listed as agent CLIs. Plain "cli" is not, so nothing is
  // left to list and the sentence appears.
  status.checks = {check("cli", "Odd", proto::AiSetupState::Ok, std::nullopt)};
  EXPECT_EQ(mcp::render_agent_cli_status(status),
            "Agent CLIs on box (run as ?). Automatic updates: off.\nNo agent CLI found for the "
            "agent account yet (or the first check has not run).");
  status.user = "ann";
  status.cli_auto_update = true;
  // The prefix alone is enough, even with nothing after the colon. A check without detail ends at
  // its state, with no colon.
  status.checks = {check("cli:", "Any", proto::AiSetupState::NotApplicable, std::nullopt),
                   check("cli:x", "X", proto::AiSetupState::Disabled, "manual")};
  EXPECT_EQ(mcp::render_agent_cli_status(status),
            "Agent CLIs on box (run as ann). Automatic updates: on.\n- Any [n/a]\n- X [off]: "
            "manual");
}

TEST(ToolListLines, NameArgumentsAndFirstSentence) {
  // Arguments come out in name order with an asterisk on the required ones, and the 5 among the
  // required names is passed over. The description stops before its first sentence end. A tool
  // without a name or a text description still yields an entry.
  const json::Value catalogue = parse(R"([
    {"name":"a","description":"One. Two.","inputSchema":{"type":"object",
     "properties":{"z":{},"b":{}},"required":["z",5]}},
    {"name":"b","description":"No sentence end","inputSchema":{"type":"object"}},
    {"description":7}])");
  EXPECT_EQ(
      tool_framework::tool_list_lines(catalogue),
      (std::vector<std::string>{"a(b, z*)\n    One", "b()\n    No sentence end", "()\n    "}));
}

// The title comes from the first heading, else from the front matter, else from the page's name.
// Here the heading is empty, so the front matter's title is used: its quotes go, its inner colon
// stays, and "titles" is not taken for "title".
TEST(DocPages, FrontMatterTitlesAndSections) {
  const auto page = docs::parse_doc_page(
      "p", "---\ntitle: \"A: B\"\ntitles: no\ndescription: d\n---\n# \nbody\n");
  EXPECT_EQ(page.title, "A: B");
  EXPECT_EQ(page.description, "d");
  EXPECT_EQ(page.body, "# \nbody\n");
  EXPECT_EQ(docs::parse_doc_page("bare", "no heading\n").title, "bare");
  // Carriage returns and blanks after the closing marker are accepted, and the heading "Head" wins
  // over the title "T".
  EXPECT_EQ(docs::parse_doc_page("crlf", "---\r\ntitle: T\r\n---  \r\n# Head  \r\n").title, "Head");
  // Headings of two or three marks open a section. A line inside a code fence, a heading of four
  // marks and one without text do not, so they stay in the section around them.
  const std::string body =
      "intro\n## Install\ntext\n```\n## not a heading\n```\n#### deep\n### Sub one\nx\n##\n";
  const auto sections = docs::split_doc_sections(body);
  ASSERT_EQ(sections.size(), 3u);
  // Text before the first heading is a section with an empty heading, which the list of headings
  // below leaves out.
  EXPECT_EQ(sections[0].heading, "");
  EXPECT_EQ(sections[1].heading, "Install");
  EXPECT_EQ(sections[1].text, "## Install\ntext\n```\n## not a heading\n```\n#### deep\n");
  EXPECT_EQ(sections[2].heading, "Sub one");
  EXPECT_EQ(docs::section_headings(sections),
            (std::vector<std::string_view>{"Install", "Sub one"}));
}

TEST(DocPages, ReadingByNameAndSection) {
  // Blanks around the name are dropped, and so is the ".md" ending, even when it is there twice.
  EXPECT_TRUE(
      docs::read_doc_page(" cli.md.md ", std::nullopt)
          ->starts_with("Source: https://korvel.dev/docs/cli\n\n# Command line reference\n"));
  // Page names keep their case, unlike section names.
  EXPECT_EQ(docs::read_doc_page("CLI", std::nullopt).error().message,
            "no documentation page 'CLI'. Run `korvel docs list` for the page names");
  // A leading slash is ignored, and a blank section means the whole page.
  EXPECT_EQ(*docs::read_doc_page("/cli", "  "), *docs::read_doc_page("cli", std::nullopt));
  // Heading marks and case in the requested section are ignored; the next check shows that part of
  // a heading is enough.
  EXPECT_TRUE(docs::read_doc_page("cli", "## getting HELP")
                  ->ends_with("## Getting help\n\n`korvel --help` lists the commands; `korvel "
                              "COMMAND --help` prints the "
                              "exact flags of this installed version.\n\n"));
  EXPECT_TRUE(docs::read_doc_page("cli", "tool")->find("## Tools from a shell") !=
              std::string::npos);
  EXPECT_EQ(docs::read_doc_page("cli", "nothing").error().message,
            "page 'cli' has no section 'nothing'. Sections: Getting help; Connecting; Tools from a "
            "shell; Documentation");
}

TEST(DocSearch, QueryWords) {
  // Common words are dropped, which can leave no words at all; the search then answers that
  // nothing matches.
  EXPECT_EQ(docs::docs_query_words("How do I"), std::vector<std::string>{});
  EXPECT_EQ(docs::docs_query_words("remote-updates, task_id cron,interval"),
            (std::vector<std::string>{"remote-updates", "task_id", "cron", "interval"}));
  // Only neighbouring repeats are merged: the second "docs" goes, but "DOCS" after "git" stays, in
  // lower case.
  EXPECT_EQ(docs::docs_query_words("docs docs git DOCS git x"),
            (std::vector<std::string>{"docs", "git", "docs", "git", "x"}));
  // Lower-casing covers letters outside ASCII and comes before repeats are compared, so the two
  // words become one.
  EXPECT_EQ(docs::docs_query_words("Über ÜBER"), std::vector<std::string>{"über"});
  EXPECT_EQ(docs::search_docs("how do I", 8),
            "No documentation matches 'how do I'. Try other words, or `korvel docs list`.\n");
  // A limit of 0 still gives a result.
  const std::string one = docs::search_docs("notes vault", 0);
  EXPECT_TRUE(one.starts_with("[notes] Notes > Vaults\n  https://korvel.dev/docs/notes\n")) << one;
  EXPECT_TRUE(
      one.ends_with("...\n\nRead one with `korvel docs read <page> [--section <heading>]`.\n"));
}

TEST(Guide, TopicsAndAll) {
  EXPECT_TRUE(docs::guide_text(docs::GuideChoice::overview)
                  .starts_with("# Korvel guide for AI assistants\n"));
  EXPECT_TRUE(docs::guide_text(docs::GuideChoice::mcp).starts_with("# Korvel MCP servers\n"));
  const std::string all = docs::guide_text(docs::GuideChoice::all);
  // The expected start is built from the overview's own text, so its wording can change freely;
  // what is fixed is the separator between topics and which one comes next.
  EXPECT_TRUE(all.starts_with(docs::guide_text(docs::GuideChoice::overview) +
                              "\n---\n\n# Connecting to a Korvel daemon\n"));
  EXPECT_TRUE(all.ends_with(docs::guide_text(docs::GuideChoice::mcp)));
}

}  // namespace
}  // namespace korvel
