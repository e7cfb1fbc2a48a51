// The built-in catalogue: its order, the listing per agent kind, and the assistant action
// reader the propose tool relies on.

#include <gtest/gtest.h>

#include "client/mcp/families/agent_context/agent_catalog.h"
#include "client/mcp/families/agent_context/agent_list_text.h"
#include "protocol/assistant_actions.h"
#include "protocol/codec/entry.h"

namespace korvel::mcp {
namespace {

// Pins what the agent catalogue offers, how assistant actions are read from JSON, and the text
// that lists other agents. The first test loads the catalogue once as rows and once as the JSON
// listing for each of the two agent kinds, checking sizes before it indexes, since a shorter list
// would put the fixed positions out of range. The second sends small JSON texts through the action
// reader and writes one back. The third builds agents by hand and compares the whole listing, so a
// change of spacing fails it too.
TEST(AgentCatalog, OrderScopesAndListing) {
  const auto all = load_agent_tool_catalog();
  ASSERT_EQ(all.size(), 39u);
  // Collected in catalogue order, so the comparison fails when a mutating tool is added, removed
  // or moved, not only when the count changes.
  std::vector<std::string_view> mutating;
  for (const tool_framework::ToolRow& row : all) {
    if (row.mutating) mutating.push_back(row.name);
  }
  EXPECT_EQ(mutating,
            (std::vector<std::string_view>{"korvel_write_note", "korvel_send_to_agent",
                                           "korvel_spawn_agent", "korvel_close_teammate"}));
  // This counts names the predicate accepts, which is not the length of the assistant's listing:
  // 21 names here against 33 listed tools below.
  int assistant_names = 0;
  for (const tool_framework::ToolRow& row : all)
    assistant_names += is_assistant_tool_name(row.name) ? 1 : 0;
  EXPECT_EQ(assistant_names, 21);

  const json::Value others = agent_tool_list_value(false);
  const json::Value assistant = agent_tool_list_value(true);
  ASSERT_EQ(others.as_array().size(), 13u);
  ASSERT_EQ(assistant.as_array().size(), 33u);
  EXPECT_EQ(others.as_array()[12].as_object().find("name")->as_string(), "korvel_close_teammate");
  EXPECT_EQ(assistant.as_array()[7].as_object().find("name")->as_string(), "korvel_docs_search");
  EXPECT_EQ(assistant.as_array()[32].as_object().find("name")->as_string(),
            "korvel_propose_action");
  // Levels of the report listing are constrained element by element, and in their count.
  const json::Value& reports = assistant.as_array()[16];
  // The compact text has its keys in sorted order, so the order of the enum and the limit of 16
  // are both fixed by one string.
  EXPECT_EQ(
      json::to_compact(*reports.as_object()
                            .find("inputSchema")
                            ->as_object()
                            .find("properties")
                            ->as_object()
                            .find("levels")),
      R"({"items":{"enum":["info","success","warning","error"],"type":"string"},"maxItems":16,"type":"array"})");
}

TEST(AgentCatalog, AssistantActionsReadAsTheToolSendsThem) {
  // The parse result is dereferenced at once, so each text must be valid JSON; a refusal below
  // then comes from the action reader and not from the parser.
  const auto read = [](std::string_view text) {
    return codec::read_from_json_value<proto::AssistantAction>(*json::parse_value(text));
  };
  EXPECT_TRUE(read(R"({"type":"run_task","task_id":"7d3c2b1a-0000-4000-8000-0123456789ab"})"));
  EXPECT_TRUE(read(R"({"type":"start_session"})"));
  auto chat = read(R"({"type":"start_chat","prompt":"hello","summary":"ignored"})");
  ASSERT_TRUE(chat);
  // The alias travels as the current tag; members no variant knows do not travel.
  const std::string written = codec::to_json_text(*chat);
  EXPECT_TRUE(written.starts_with(R"({"type":"start_agent",)")) << written;
  EXPECT_NE(written.find(R"("prompt":"hello")"), std::string::npos);
  EXPECT_EQ(written.find("summary"), std::string::npos);
  // A known tag without its required member is refused, and the message must name that member.
  const auto missing = read(R"({"type":"open_view"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("route"), std::string::npos);
  // Tags are matched with their case, and must be strings.
  EXPECT_FALSE(read(R"({"type":"Run_task"})"));
  EXPECT_FALSE(read(R"({"type":7})"));
  // The same action passes with kind 1 and fails with kind 3, so only the number's range can be
  // the reason.
  EXPECT_FALSE(read(R"({"type":"submit_feedback","kind":3,"title":"t","body":"b"})"));
  EXPECT_TRUE(read(R"({"type":"submit_feedback","kind":1,"title":"t","body":"b"})"));
  EXPECT_FALSE(read("[]"));
}

TEST(AgentListText, TeamsAndEmptyLists) {
  const auto id = [](const char* text) { return *json::parse_uuid(text); };
  const json::Uuid lead = id("00000000-0000-4000-8000-000000000001");
  const json::Uuid me = id("00000000-0000-4000-8000-000000000002");
  const json::Uuid peer = id("00000000-0000-4000-8000-000000000003");
  proto::AgentInfo lead_info{};
  lead_info.id = lead;
  lead_info.title = "Lead";
  // Backslashes separate folders here and the trailing one is ignored: the listing shows just
  // "proj".
  lead_info.workspace_dir = "C:\\work\\proj\\";
  proto::AgentInfo me_info{};
  me_info.id = me;
  // The link's first member is the lead's id. The lead has no link of its own and is recognised
  // because this agent's link points at it.
  me_info.team = proto::AgentTeamLink{lead, "tests", std::nullopt};
  proto::AgentInfo peer_info{};
  peer_info.id = peer;
  // A blank title counts as none and is listed as "(untitled)".
  peer_info.title = " ";
  peer_info.is_working = true;
  peer_info.team = proto::AgentTeamLink{lead, "backend", std::string("api")};
  const std::vector<proto::AgentInfo> agents{lead_info, me_info, peer_info};
  // Three agents give two lines, because the asking agent is left out. Unset members still fill
  // their columns: an empty workspace leaves two spaces before the bar, and an unset node shows
  // "-".
  EXPECT_EQ(list_other_agents_text(me, agents, true),
            "- 00000000-0000-4000-8000-000000000001 \"Lead\" | workspace proj | node - | claude | "
            "idle | team lead of your team\n"
            "- 00000000-0000-4000-8000-000000000003 \"(untitled)\" | workspace  | node - | claude "
            "| working | team member \"backend\", api in your team");
  // With nobody else to list, the answer is a sentence rather than an empty text, and the flag
  // chooses which one.
  EXPECT_EQ(list_other_agents_text(me, {me_info}, false), "There are no other agents.");
  EXPECT_EQ(list_other_agents_text(me, {me_info}, true),
            "This agent is in no team, or its team has no other agents.");
}

}  // namespace
}  // namespace korvel::mcp
