// Node messages written into JSON values: "type" among the other keys in byte order, the keys
// that messages leave out, and the value forms of times, UUIDs, bytes and numbers.

#include <string_view>
#include <utility>

#include "protocol/messages.h"
#include "tests/protocol/marked_cases.h"

namespace korvel::testing {
namespace {

constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$D", R"("agent_id":"$U","entry_id":"$U","line":"l")"},
    {"$U", "00000000-0000-0000-0000-00000000000a"},
};

TEST(MessageValueWriters, TypeStandsAmongTheKeysAndLeftOutKeysStayOut) {
  const MessageCase cases[] = {
      {R"({"type":"keepalive_ack"})", R"({"type":"keepalive_ack"})"},
      {R"({"type":"vaults_changed","extra":1})", R"({"type":"vaults_changed"})"},
      // A tag this client does not know is written as "unknown"; what it carried is gone.
      {R"({"type":"no_such_message","a":1})", R"({"type":"unknown"})"},
      {R"({"type":"auth_result","success":true})",
       R"({"daemon_version":null,"message":null,"platform":null,"success":true,"type":"auth_result"})"},
      {R"({"type":"auth_result","success":true,"message":"m","daemon_version":"1","platform":"p","cluster_token":"c","node_name":"n","build_date":"b","connection_id":"i"})",
       R"({"build_date":"b","cluster_token":"c","connection_id":"i","daemon_version":"1","message":"m","node_name":"n","platform":"p","success":true,"type":"auth_result"})"},
      {R"({"type":"agent_delta",$D,"recorded_at":"2024-05-01T12:00:00Z","reset":false})",
       R"({$D,"recorded_at":"2024-05-01T12:00:00Z","type":"agent_delta"})"},
      {R"({"type":"agent_delta",$D,"recorded_at":"2024-05-01T12:00:00Z","reset":true})",
       R"({$D,"recorded_at":"2024-05-01T12:00:00Z","reset":true,"type":"agent_delta"})"},
      {R"({"type":"git_status_result","project_id":"$U","is_repo":true,"staged":[],"unstaged":[],"untracked":[],"ignored":[]})",
       R"({"ahead":0,"behind":0,"is_repo":true,"project_id":"$U","staged":[],"type":"git_status_result","unstaged":[],"untracked":[]})"},
      {R"({"type":"fs_list_result","node_id":"n","path":"/","entries":[],"truncated":false})",
       R"({"entries":[],"node_id":"n","path":"/","type":"fs_list_result"})"},
      {R"({"type":"fs_tree_result","node_id":"n","path":"/","files":[],"truncated":true})",
       R"({"files":[],"node_id":"n","path":"/","truncated":true,"type":"fs_tree_result"})"},
      {R"({"type":"handoff_result","team_id":"$U","worker_session_id":"$U","completed":false})",
       R"({"completed":false,"reported_via":null,"result":null,"success":null,"team_id":"$U","type":"handoff_result","wait_id":null,"worker_session_id":"$U"})"},
      {R"({"type":"note_list","node_id":null,"vault_id":"v","vault_dir":"d","entries":[],"folder_colors":{"b":"1","a":"2"}})",
       R"({"entries":[],"folder_colors":{"a":"2","b":"1"},"node_id":null,"type":"note_list","vault_dir":"d","vault_id":"v"})"},
      {R"({"type":"node_controllers","node_id":"$U","controllers":null})",
       R"({"controllers":null,"node_id":"$U","type":"node_controllers"})"},
  };
  expect_marked(read_and_write_value, kMarks, cases);
}

// The value forms of scalars, shown through the fields of messages that carry them.
TEST(MessageValueWriters, TimesUuidsBytesAndNumbers) {
  const MessageCase cases[] = {
      // Fractions of a second in 3, 6 or 9 digits, the fewest that hold them, in UTC; a leap
      // second is second 60.
      {R"({"type":"agent_delta",$D,"recorded_at":"2024-05-01T12:00:00.25Z"})",
       R"({$D,"recorded_at":"2024-05-01T12:00:00.250Z","type":"agent_delta"})"},
      {R"({"type":"agent_delta",$D,"recorded_at":"2024-05-01T12:00:00.000001Z"})",
       R"({$D,"recorded_at":"2024-05-01T12:00:00.000001Z","type":"agent_delta"})"},
      {R"({"type":"agent_delta",$D,"recorded_at":"2024-05-01T14:00:00.000000001+02:00"})",
       R"({$D,"recorded_at":"2024-05-01T12:00:00.000000001Z","type":"agent_delta"})"},
      {R"({"type":"agent_delta",$D,"recorded_at":"2016-12-31T23:59:60Z"})",
       R"({$D,"recorded_at":"2016-12-31T23:59:60Z","type":"agent_delta"})"},
      {R"({"type":"agent_deleted","agent_id":"00000000-0000-0000-0000-000000000000"})",
       R"({"agent_id":"00000000-0000-0000-0000-000000000000","type":"agent_deleted"})"},
      {R"({"type":"agent_deleted","agent_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})",
       R"({"agent_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","type":"agent_deleted"})"},
      {R"({"type":"project_file_binary","project_id":"$U","path":"p","data":"","mime":"m","sha256":"s"})",
       R"({"data":"","mime":"m","path":"p","project_id":"$U","sha256":"s","type":"project_file_binary"})"},
      {R"({"type":"project_file_binary","project_id":"$U","path":"p","data":"Zg==","mime":"m","sha256":"s"})",
       R"({"data":"Zg==","mime":"m","path":"p","project_id":"$U","sha256":"s","type":"project_file_binary"})"},
      {R"({"type":"agent_shell_exited","agent_id":"$U","run_id":"$U","code":-1})",
       R"({"agent_id":"$U","code":-1,"run_id":"$U","type":"agent_shell_exited"})"},
      {R"({"type":"output","session_id":"$U","seq":18446744073709551615,"data":"\u001b[0m\"x\""})",
       R"({"data":"\u001b[0m\"x\"","seq":18446744073709551615,"session_id":"$U","type":"output"})"},
  };
  expect_marked(read_and_write_value, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
