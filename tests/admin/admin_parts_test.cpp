// The pieces of the administration commands that decide alone: the texts of pairing times, the
// cloud link, the trust-zone edits, the watch-token values and the hook payload readers.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/commands/agent_facing/hook_payload.h"
#include "client/commands/cluster_tables.h"
#include "client/commands/credentials/pairing_text.h"
#include "client/commands/credentials/watch_tokens.h"
#include "client/commands/local_node/node_link.h"
#include "client/commands/work_groups/trust_zones.h"
#include "client/reports/report_requests.h"
#include "core/text/base64.h"
#include "protocol/codec/json_io.h"

namespace korvel::commands {
namespace {

json::Uuid uuid(const char* text) {
  return *json::parse_uuid(text);
}

TEST(PairingText, SpansRoundDownAndChangeUnitAtTwo) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {-5, "less than a minute"}, {59'999, "less than a minute"}, {60'000, "1 minute"},
      {90'000, "1 minute"},       {119 * 60'000, "119 minutes"},  {120 * 60'000, "2 hours"},
      {86'400'000, "24 hours"},   {47 * 3'600'000LL, "47 hours"}, {48 * 3'600'000LL, "2 days"}};
  for (const auto& c : cases) EXPECT_EQ(humanize_duration_ms(c.ms), c.text) << c.ms;
}

TEST(PairingText, EveryStateReadsAsItShould) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::int64_t now = 1'767'323'045'000;  // 2026-01-02 03:04:05 UTC
  using S = proto::PairingState;
  const struct {
    proto::PairingStatus status;
    const char* text;
  } cases[] = {
      {{S::None}, "No pairing code set."},
      {{S::Active, proto::PairingKind::Custom, false},
       "Active - custom password, reusable, expires never."},
      {{S::Active, proto::PairingKind::Generated, true, std::nullopt, now - 1},
       "Active - generated code, single use, expires in less than a minute (2026-01-02 03:04)."},
      {{S::Expired}, "Expired. Generate a new code."},
      {{S::Expired, std::nullopt, false, std::nullopt, now - 3 * 3'600'000},
       "Expired 3 hours ago. Generate a new code."},
      {{S::Locked, std::nullopt, false, std::nullopt, std::nullopt, now},
       "Locked after repeated wrong codes until 2026-01-02 03:04. Generating a new code "
       "unlocks it."},
      {{S::Locked}, "Locked after repeated wrong codes. Generating a new code unlocks it."},
      {{S::Weak},
       "Disabled: the old user secret was shorter than 16 characters. Run korvel pairing "
       "generate or korvel pairing set."},
  };
  for (const auto& c : cases) EXPECT_EQ(pairing_status_text(c.status, now), c.text);
  EXPECT_EQ(
      pairing_expiry_text({S::Active, std::nullopt, true, std::nullopt, now + 7'200'000}, now),
      "2026-01-02 05:04 (in 2 hours, single use)");
  EXPECT_EQ(format_local_time_ms(std::numeric_limits<std::int64_t>::max()),
            "unix ms 9223372036854775807");
}

TEST(NodeLink, CloudAddresses) {
  const std::string base_error = "--cloud must be a base URL like https://d.example: ";
  const struct {
    std::string typed;
    std::string result;  // the address, or the error
  } cases[] = {
      {"  https://cloud.example/// ", "https://cloud.example"},
      {"https://", base_error + "https://"},
      {"https:////", base_error + "https:////"},
      {"https:///x", base_error + "https:///x"},
      {"https://c.example/?a", base_error + "https://c.example/?a"},
      {"https://c.example#f", base_error + "https://c.example#f"},
      {"http://", "--cloud must be an https:// URL (plain http only for localhost): http://"},
      {"http://localhost:8080/base/", "http://localhost:8080/base"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"http://localhostile",
       "--cloud must be an https:// URL (plain http only for "
       "localhost): http://localhostile"},
      {"http://localhost/#x", base_error + "http://localhost/#x"},
      {"HTTPS://c.example", "--cloud must be an https:// URL: HTTPS://c.example"},
      {"", "--cloud must be an https:// URL: "},
  };
  for (const auto& c : cases) {
    auto url = validate_cloud_base_url(c.typed, "https://d.example");
    EXPECT_EQ(url ? *url : url.error().message, c.result) << c.typed;
  }
}

TEST(NodeLink, TheClaimTravelsAsUnpaddedBase64Url) {
  for (std::size_t extra = 0; extra < 3; ++extra) {
    proto::server_message::NodeClaim claim{};
    claim.node_name = "n\"\xc3\xa9" + std::string(extra, 'x');
    claim.endpoint_id = "e";
    claim.account = "*";
    claim.issued_at = -1;
    claim.signature = "s";
    const std::string url = build_node_link_url("https://c", claim);
    const std::string encoded =
        url.substr(std::string("https://c/account/link-node#claim=").size());
    const std::string json = R"({"endpoint_id":"e","account":"*","issued_at":-1,"signature":"s",)"
                             R"("node_name":"n\")"
                             "\xc3\xa9" +
                             std::string(extra, 'x') + "\"}";
    const std::size_t n = json.size();
    EXPECT_EQ(encoded.size(), 4 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 + 1));
    auto bytes = base64url_decode_unpadded(encoded);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), json);
  }
}

TEST(TrustZones, LimitsOfALayout) {
  proto::ClusterInfo cluster{};
  cluster.node_id = uuid("11111111-1111-4111-8111-111111111111");
  proto::TrustZonesConfig layout{};
  for (int i = 0; i < 32; ++i) {
    auto id = uuid("00000000-0000-4000-8000-000000000000");
    id.bytes[15] = static_cast<std::uint8_t>(i + 1);
    layout.zones.push_back({id, "zone " + std::to_string(i), {}});
  }
  const auto fresh = uuid("99999999-9999-4999-8999-999999999999");
  auto full = apply_zone_edit(cluster, layout, cli::node::Add{"one more", std::nullopt}, fresh);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "at most 32 trust zones");

  proto::TrustZonesConfig empty{};
  const std::string forty(40, 'n');
  auto trimmed =
      apply_zone_edit(cluster, empty, cli::node::Add{" " + forty + " ", std::nullopt}, fresh);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->zones.at(0).name, forty);
  EXPECT_EQ(trimmed->zones.at(0).controlled_by, std::vector<json::Uuid>{fresh});

  auto accented = apply_zone_edit(cluster, *trimmed, cli::node::Add{"\xc3\x89t\xc3\xa9", {}},
                                  uuid("88888888-8888-4888-8888-888888888888"));
  ASSERT_TRUE(accented);
  auto same = apply_zone_edit(cluster, *accented, cli::node::Add{"\xc3\xa9t\xc3\xa9", {}},
                              uuid("77777777-7777-4777-8777-777777777777"));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().message, "two trust zones are named \xc3\xa9t\xc3\xa9");
}

TEST(ClusterNodes, NamesMatchIgnoringAsciiCaseOnly) {
  std::vector<proto::NodeInfo> nodes(4);
  nodes[0].display_name = "Lab";
  nodes[1].display_name = "lab ";
  nodes[2].display_name = "LAB";
  nodes[3].display_name =
      "l\xc3\xa0"
      "b";
  const auto found = nodes_named_ignoring_case(nodes, "lab");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], &nodes[0]);
  EXPECT_EQ(found[1], &nodes[2]);
  EXPECT_TRUE(nodes_named_ignoring_case(nodes,
                                        "L\xc3\x80"
                                        "B")
                  .empty());

  proto::ClusterInfo cluster{};
  cluster.node_id = uuid("11111111-1111-4111-8111-111111111111");
  cluster.peers.resize(2);
  cluster.peers[0].id = uuid("22222222-2222-4222-8222-222222222222");
  cluster.peers[1].id = uuid("33333333-3333-4333-8333-333333333333");
  cluster.peers[1].connected = false;
  EXPECT_EQ(connected_node_ids(cluster),
            (std::vector<json::Uuid>{cluster.node_id, cluster.peers[0].id}));
}

TEST(HookPayload, TrimmedTexts) {
  const json::Value blank(std::string("   ")), number(std::uint64_t{3}), text(std::string(" x "));
  EXPECT_EQ(optional_trimmed_text(nullptr), std::nullopt);
  EXPECT_EQ(optional_trimmed_text(&blank), std::nullopt);
  EXPECT_EQ(optional_trimmed_text(&number), std::nullopt);
  EXPECT_EQ(optional_trimmed_text(&text), "x");
}

TEST(ReportAgent, TheConversationOfTheAgentThatPosts) {
  using P = proto::AgentProvider;
  const struct {
    const char* claude;   // CLAUDE_CODE_SESSION_ID, null for unset
    const char* codex;    // CODEX_THREAD_ID
    const char* project;  // CLAUDE_PROJECT_DIR
    std::optional<std::string> given;
    std::optional<P> provider;
    std::optional<proto::ReportAgent> agent;
  } cases[] = {
      {" c1 ", nullptr, "/p", std::nullopt, std::nullopt,
       proto::ReportAgent{P::Claude, "c1", "/p", std::nullopt}},
      {nullptr, "x1", "/p", std::nullopt, std::nullopt,
       proto::ReportAgent{P::Codex, "x1", "/cwd", std::nullopt}},
      {"c1", "x1", nullptr, std::nullopt, std::nullopt, std::nullopt},
      {"c1", "x1", nullptr, std::string("g"), std::nullopt,
       proto::ReportAgent{P::Claude, "g", std::nullopt, std::nullopt}},
      {"c1", "x1", nullptr, std::string("g"), P::Codex,
       proto::ReportAgent{P::Codex, "g", "/cwd", std::nullopt}},
      {"c1", nullptr, "  ", std::string("   "), std::nullopt,
       proto::ReportAgent{P::Claude, "c1", std::nullopt, std::nullopt}},
      {nullptr, nullptr, nullptr, std::nullopt, P::Codex, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& [name, value] :
         {std::pair{"CLAUDE_CODE_SESSION_ID", c.claude}, std::pair{"CODEX_THREAD_ID", c.codex},
          std::pair{"CLAUDE_PROJECT_DIR", c.project}}) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    EXPECT_EQ(reports::resolve_agent_session_from_env(c.given, c.provider, "/cwd"), c.agent)
        << (c.claude ? c.claude : "-") << " " << (c.codex ? c.codex : "-");
  }
  for (const char* name : {"CLAUDE_CODE_SESSION_ID", "CODEX_THREAD_ID", "CLAUDE_PROJECT_DIR"}) {
    ::unsetenv(name);
  }
}

TEST(WatchTokens, ScopesAndLifetimes) {
  auto scopes = collect_watch_scopes({"read", " act ", "", "  ", "read"});
  ASSERT_TRUE(scopes);
  EXPECT_EQ(*scopes,
            (std::vector<proto::WatchScope>{proto::WatchScope::Read, proto::WatchScope::Act,
                                            proto::WatchScope::Read}));
  auto bad = collect_watch_scopes({"read", "Re\"ad", "bogus"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown scope \"Re\\\"ad\": use read, act, message or terminal");

  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
  auto two_days = build_create_watch_token_request("w", {"read"}, "+2d", now);
  ASSERT_TRUE(two_days);
  EXPECT_EQ(two_days->expires_at, (json::Timestamp{1'000'000 + 2 * 86400, 0}));
  const struct {
    const char* lifetime;
    const char* refusal;
  } refused[] = {
      {"9223372036854775807m", "lifetime \"9223372036854775807m\" is too long"},
      // Past 64 bits is too long as well; a negative number of any length is below 1.
      {"99999999999999999999d", "lifetime \"99999999999999999999d\" is too long"},
      {"-99999999999999999999d",
       "invalid lifetime \"-99999999999999999999d\": use a number with d, h or m, or never"},
  };
  for (const auto& c : refused) {
    auto far = build_create_watch_token_request("w", {"read"}, c.lifetime, now);
    ASSERT_FALSE(far) << c.lifetime;
    EXPECT_EQ(far.error().message, c.refusal);
  }
}

TEST(HookPayload, SubagentSteps) {
  const struct {
    const char* payload;
    const char* event;  // the event as JSON text, or "" for none
  } cases[] = {
      {R"({"hook_event_name":"PreToolUse","tool_name":"Task","tool_use_id":" t ",
           "tool_input":{"description":" d ","subagent_type":"x","run_in_background":true}})",
       R"({"kind":"spawned","tool_use_id":"t","description":"d","agent_type":"x","background":true})"},
      {R"({"hook_event_name":"PreToolUse","tool_name":"Agent","agent_id":"a","tool_use_id":"t"})",
       ""},
      {R"({"hook_event_name":"PreToolUse","tool_name":"Task"})", ""},
      {R"({"hook_event_name":"PreToolUse","tool_name":"SendMessage","tool_input":{"to":"b"}})",
       R"({"kind":"messaged","to":"b"})"},
      {R"({"hook_event_name":"PostToolUseFailure","tool_name":"task","tool_use_id":"t"})",
       R"({"kind":"returned","tool_use_id":"t","failed":true})"},
      {R"({"hook_event_name":"PostToolUse","tool_name":"Task","tool_use_id":"t"})",
       R"({"kind":"returned","tool_use_id":"t","failed":false})"},
      {R"({"hook_event_name":"SubagentStart","agent_id":"a","agent_type":"  "})",
       R"({"kind":"started","agent_id":"a"})"},
      {R"({"hook_event_name":"SubagentStop","agent_id":"a"})",
       R"({"kind":"stopped","agent_id":"a"})"},
      {R"({"hook_event_name":"TeammateIdle","teammate_name":"t"})",
       R"({"kind":"teammate_idle","name":"t"})"},
      {R"({"hook_event_name":"SessionEnd"})", R"({"kind":"ended"})"},
      {R"({"hook_event_name":7})", ""},
      {R"([])", ""},
  };
  for (const auto& c : cases) {
    auto payload = json::parse_value(c.payload);
    ASSERT_TRUE(payload) << c.payload;
    auto event = subagent_event_from_hook_payload(*payload);
    EXPECT_EQ(event ? codec::to_json_text(*event) : std::string(), c.event) << c.payload;
  }
}

class Transcript : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& text) {
    path_ = std::filesystem::temp_directory_path() /
            ("korvel-transcript-" + std::to_string(::getpid()) + ".jsonl");
    std::ofstream(path_, std::ios::binary) << text;
    return path_;
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

std::string assistant(const std::string& text) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool"},{"text":")" + text +
         R"("}]}})";
}

TEST_F(Transcript, TheLastAnswerWithATextWins) {
  const std::string long_text(3 * 8192 + 17, 'y');
  const struct {
    std::string text;
    std::optional<std::string> last;
  } cases[] = {
      {"", std::nullopt},
      {assistant("a") + "\n" + assistant("b"), "b"},
      {assistant("a") + "\r\n{broken\n" + R"({"type":"assistant","message":{"content":[]}})" +
           "\n" + R"({"type":"user","text":"u"})" + "\n",
       "a"},
      {assistant(long_text) + "\r\n" + std::string(20000, '{') + "\n", long_text},
      {R"({"type":"assistant","text":"top"})"
       "\n\n",
       "top"},
      {assistant("x") + "\n\xff\xfe\n", "x"},
  };
  for (const auto& c : cases) {
    auto found = read_last_assistant_text_from_transcript(write(c.text));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, c.last) << c.text.substr(0, 80);
  }
  auto missing = read_last_assistant_text_from_transcript("/nonexistent/t.jsonl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "opening transcript /nonexistent/t.jsonl");
}

}  // namespace
}  // namespace korvel::commands
