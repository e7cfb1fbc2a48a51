// Front-end command arguments read as typed records: parsed into a JSON value first (the road
// every command takes), against the buffered road of node messages on the same texts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/agent_conversation.h"
#include "protocol/agent_docs.h"
#include "protocol/agent_records.h"
#include "protocol/azure_devops.h"
#include "protocol/cluster_records.h"
#include "protocol/codec/entry.h"
#include "protocol/knowledge.h"
#include "protocol/plugin_records.h"
#include "protocol/reports.h"
#include "protocol/ssh.h"
#include "protocol/time_tracking.h"
#include "protocol/workspace_layouts.h"

namespace {

namespace proto = korvel::proto;
namespace codec = korvel::codec;
namespace json = korvel::json;

// One argument text and the readers of its type on both roads.
struct Argument {
  std::string text;
  // Plain function pointers, so that records of unrelated types fit in one vector. The answer says
  // only whether the text was read as the type; the record itself is dropped.
  bool (*read_value)(const json::Value& v);
  bool (*read_buffered)(json::BufferedRef ref);
};

// Ties a text to its type T once: both lambdas are instantiated for T, and the timed loops then
// need not know it. T does not appear in the parameters, so each call has to name it.
template <class T>
Argument argument(std::string text) {
  // Filled in member order. The lambdas capture nothing, which is what lets them convert to
  // function pointers.
  return {std::move(text),
          [](const json::Value& v) {
            auto r = codec::read_from_json_value<T>(v);
            // Only the success flag is used afterwards, so this keeps the compiler from leaving
            // out the work of building the record.
            benchmark::DoNotOptimize(r);
            return static_cast<bool>(r);
          },
          [](json::BufferedRef ref) {
            auto r = codec::read_buffered<T>(ref);
            benchmark::DoNotOptimize(r);
            return static_cast<bool>(r);
          }};
}

// The list is built on the first call and shared by both benchmarks, so the two roads read
// identical texts.
const std::vector<Argument>& arguments() {
  static const std::vector<Argument> kArguments = [] {
    // The quotes are part of the value, so it is spliced in right after a colon or bracket:
    // {"pinned_node_id": followed by id gives a complete JSON string member.
    const std::string id = "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"";
    const std::string at = "\"2024-05-01T08:00:00Z\"";
    std::vector<Argument> a;
    // Adjacent raw literals are joined before any + applies, so only the places where id or at is
    // spliced in need an operator.
    a.push_back(argument<proto::AgentSettings>(
        R"({"pinned_node_id":)" + id +
        R"(,"model":"opus","permission_mode":"plan","effort":"high","mcp_servers":["git","fs"],)"
        R"("run_as_user":"dev","accept_agent_messages":true})"));
    // The trigger is a nested object; the brace that closes it opens the literal after the first
    // time, ahead of delay_seconds.
    a.push_back(argument<proto::ScheduledSendDraft>(
        R"({"text":"continue with the next step","trigger":{"kind":"at","at":)" + at +
        R"(},"delay_seconds":30,"expires_at":)" + at +
        R"(,"press_enter":true,"wait_idle":false})"));
    // Mixes a string array, a nested owner and an array of objects. The link's own id is the bare
    // number 1234, while the entry's id is a quoted UUID.
    a.push_back(argument<proto::TimeEntry>(
        R"({"id":)" + id + R"(,"description":"review","project_id":)" + id +
        R"(,"tags":["billable","review"],"start":)" + at + R"(,"end":)" + at +
        R"(,"owner":{"device":"laptop","account":"me@example.com","user":"me"},)"
        R"("links":[{"kind":"azure_devops","account_id":)" +
        id + R"(,"org":"org","id":1234,"title":"Fix it"}],"removed":false,"created_at":)" + at +
        R"(,"updated_at":)" + at + "}"));
    a.push_back(argument<proto::SshConnection>(
        R"({"id":)" + id + R"(,"node_id":)" + id +
        R"(,"name":"build box","host":"build.example.com","port":2222,"username":"ci",)"
        R"("remote_dir":"/srv/build","auth":{"method":"saved_key","credential_id":)" +
        id + R"(},"extra_args":["-A"],"created_at":)" + at + R"(,"updated_at":)" + at + "}"));
    // The second target has no content and no applies_to, so this text reads only as long as both
    // may be absent.
    a.push_back(argument<proto::AgentDocRecord>(
        R"({"id":)" + id + R"(,"scope":{"kind":"project","project_id":)" + id +
        R"(},"shared":"Always run the tests before you commit.","targets":[)"
        R"({"key":"claude","mode":"overlay","content":"Use the project's style.","enabled":true,)"
        R"("applies_to":{"os":["linux","macos"],"users":["dev"]}},)"
        R"({"key":"codex","mode":"shared","enabled":false}],"created_at":)" +
        at + R"(,"updated_at":)" + at + "}"));
    a.push_back(argument<proto::ReportFilter>(
        R"({"project_id":)" + id +
        R"(,"levels":["warning","error"],"source":"agent","query":"build","unread_only":true})"));
    // The deepest text. The run of closers after "chat" ends, in order, the agent, its slot, the
    // leaf, the children array, the split, the layout and the layouts array; a new level needs its
    // closer at the right place in that run.
    a.push_back(argument<proto::WorkspaceLayoutsUpdate>(
        R"({"layouts":[{"id":)" + id +
        R"(,"name":"main","tree":{"type":"split","direction":"vertical","ratio":0.5,"children":[)"
        R"({"type":"leaf","slot":{"id":)" +
        id + R"(,"name":"shell","kind":"shell","cwd":"/w"}},{"type":"leaf","slot":{"id":)" + id +
        R"(,"name":"agent","kind":"agent","agent":{"provider":"claude","view":"chat"}}}]}}],)"
        R"("default_layout":)" +
        id + R"(,"start_on_open":true})"));
    // The entity ids here are short plain strings, p1 and a1, so the shared UUID is not used.
    a.push_back(argument<proto::ViewContext>(
        R"({"route":"/projects/korvel","title":"Korvel","entities":[)"
        R"({"kind":"project","id":"p1","label":"Korvel"},{"kind":"agent","id":"a1","label":"Fixer"}],)"
        R"("details":"two agents running","commands":["open","close"],)"
        R"("app":{"version":"1.4.0","platform":"windows-x64","form_factor":"desktop","connected_node":"home"}})"));
    // Under os_users the keys build and home are data, each with its own list of users.
    a.push_back(argument<proto::ClusterMember>(
        R"({"account_id":"me@example.com","display_name":"Me","role":"owner","default_os_user":"dev",)"
        R"("os_users":{"build":["ci","dev"],"home":["dev"]}})"));
    a.push_back(argument<proto::AzureDevopsAccountConfig>(
        R"({"id":)" + id + R"(,"name":"work","host_node_id":)" + id + R"(,"standby_node_ids":[)" +
        id +
        R"(],"organizations":["org"],"poll_interval_secs":120,"merge_strategy":"rebase",)"
        R"("delete_source_branch":false,"pinned":["org/repo"],"purpose":"both"})"));
    a.push_back(argument<proto::KnowledgeEntry>(
        R"({"id":)" + id +
        R"(,"kind":"lesson","status":"approved","repo":"korvel","name":"tests first",)"
        R"("body":"Write the failing test before the fix.","applies_to":{"providers":["claude"]},)"
        R"("created_at":)" +
        at + R"(,"updated_at":)" + at + "}"));
    return a;
  }();
  return kArguments;
}

// Bytes of one pass over the list, which is what one iteration reads; multiplied by the iteration
// count it gives the throughput.
std::int64_t argument_bytes() {
  std::int64_t n = 0;
  for (const auto& a : arguments()) n += static_cast<std::int64_t>(a.text.size());
  return n;
}

// Times both steps of the value road: each text becomes a JSON value of its own, then the record
// is read from that value.
void BM_ReadArgumentsValue(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& a : arguments()) {
      auto value = json::parse_value(a.text);
      // The value is dereferenced only after the parse succeeded. A text that fails at either step
      // ends the benchmark with an error, so no figure is reported for a failure path.
      if (!value || !a.read_value(*value)) {
        state.SkipWithError("an argument does not read");
        // Leaves both loops at once; a break would end only the inner one.
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * argument_bytes());
  // An item is one argument: with 11 texts, 1,000 iterations count as 11,000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(arguments().size()));
}
BENCHMARK(BM_ReadArgumentsValue);

void BM_ReadArgumentsBuffered(benchmark::State& state) {
  // One document serves all texts and iterations, so each record must be read before the next text
  // is buffered into it.
  json::BufferedDoc doc;
  for (auto _ : state) {
    for (const auto& a : arguments()) {
      auto root = json::buffer_json_text(a.text, doc);
      if (!root || !a.read_buffered(*root)) {
        state.SkipWithError("an argument does not read");
        return;
      }
    }
  }
  // Counted just as on the value road, so the two results can be compared directly.
  state.SetBytesProcessed(state.iterations() * argument_bytes());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(arguments().size()));
}
BENCHMARK(BM_ReadArgumentsBuffered);

}  // namespace
