// The node administration family: terminals and node commands, processes, addresses, users,
// discovery, logs, connected clients, and the diagnostics exchange between two clients.
#include <string_view>
#include <utility>

#include "tests/protocol/marked_cases.h"

namespace korvel::testing {
namespace {

// "$S" stands for an id; "$SESSION" for a session record with only what it cannot do without,
// "$SESSION_OUT" for that record written again.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$SESSION_OUT",
     R"({"id":"$S","name":null,"mode":"pty","working_dir":"/w","model":null,)"
     R"("created_at":"2025-01-15T10:30:00Z","last_active":"2025-01-15T10:35:00Z",)"
     R"("attached_clients":0,"kind":{"type":"claude"},"provider":"claude","hidden":false,)"
     R"("is_team_leader":false,"agent_working":false,"agent_done":false,"agent_running":false,)"
     R"("awaiting_input":false})"},
    {"$SESSION",
     R"({"id":"$S","mode":"pty","working_dir":"/w","created_at":"2025-01-15T10:30:00Z",)"
     R"("last_active":"2025-01-15T10:35:00Z","attached_clients":0})"},
    {"$S", "11111111-1111-4111-8111-111111111111"},
};

TEST(NodeAdminMessages, TerminalsAndNodeCommands) {
  const MessageCase cases[] = {
      {R"({"type":"terminal_opened","session":$SESSION,"request_id":"r"})",
       R"({"type":"terminal_opened","session":$SESSION_OUT})"},
      {R"(["terminal_opened",$SESSION])", R"({"type":"terminal_opened","session":$SESSION_OUT})"},
      {R"({"type":"terminal_opened","session":null})",
       "error: invalid type: null, expected struct SessionInfo"},
      {R"({"type":"terminal_opened"})", "error: missing field `session`"},
      {R"({"type":"terminal_opened","session":$SESSION,"session":$SESSION})",
       "error: duplicate field `session`"},
      {R"(["terminal_opened"])",
       "error: invalid length 0, expected struct variant ServerMessage::TerminalOpened with 1 "
       "element"},
      {R"(["terminal_opened",$SESSION,1])",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"node_command_started","node_id":"n","command_name":"build","session":$SESSION})",
       R"({"type":"node_command_started","node_id":"n","command_name":"build","session":$SESSION_OUT})"},
      {R"({"type":"node_command_started","command_name":"build","session":$SESSION})",
       "error: missing field `node_id`"},
      {R"({"type":"node_command_started","node_id":null,"command_name":"build","session":$SESSION})",
       "error: invalid type: null, expected a string"},
      {R"(["node_command_error","n","build","no such command"])",
       R"({"type":"node_command_error","node_id":"n","command_name":"build","message":"no such command"})"},
      {R"(["node_command_error","n","build"])",
       "error: invalid length 2, expected struct variant ServerMessage::NodeCommandError with 3 "
       "elements"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

TEST(NodeAdminMessages, HostAndNodeReplies) {
  const MessageCase cases[] = {
      {R"({"type":"process_list","processes":[{"pid":1},[2,"/w","sh -c x"]],"extra":0})",
       R"({"type":"process_list","processes":[{"pid":1,"working_dir":null,"cmdline":null},{"pid":2,"working_dir":"/w","cmdline":"sh -c x"}]})"},
      {R"(["process_list",[],[]])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"local_addresses","addresses":[]})",
       R"({"type":"local_addresses","addresses":[]})"},
      {R"({"type":"local_addresses","addresses":["a",1]})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"os_user_list","node_id":"not-a-uuid","users":[{"username":"svc","is_system":true},["u"]]})",
       R"({"type":"os_user_list","node_id":"not-a-uuid","users":[{"username":"svc","uid":null,"is_system":true,"home_dir":null},{"username":"u","uid":null,"is_system":false,"home_dir":null}]})"},
      {R"({"type":"os_user_list","node_id":5,"users":[]})",
       "error: invalid type: integer `5`, expected a string"},
      // Discovery: the older names are read into their fields; a node without a source is written
      // without the key.
      {R"({"type":"discovered_nodes","nodes":[{"address":"a","tailscale_hostname":"h","is_olmet":true},["b"]]})",
       R"({"type":"discovered_nodes","nodes":[{"address":"a","hostname":"h","reachable":false,"is_korvel_daemon":true,"daemon_version":null,"display_name":null,"identity":null},{"address":"b","hostname":null,"reachable":false,"is_korvel_daemon":false,"daemon_version":null,"display_name":null,"identity":null}],"message":null})"},
      {R"(["discovered_nodes",[{"address":"a","source":"mdns","reachable":true}]])",
       R"({"type":"discovered_nodes","nodes":[{"address":"a","hostname":null,"reachable":true,"is_korvel_daemon":false,"daemon_version":null,"display_name":null,"identity":null,"source":"mdns"}],"message":null})"},
      {R"({"type":"discovered_nodes","nodes":[{"address":"a","hostname":"h","tailscale_hostname":"t"}]})",
       "error: duplicate field `hostname`"},
      {R"({"type":"discovered_nodes","nodes":[{"address":"a","is_olmet":true,"is_korvel_daemon":true}]})",
       "error: duplicate field `is_korvel_daemon`"},
      {R"({"type":"discovered_nodes","nodes":[{"address":"a","reachable":null}]})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"discovered_nodes","nodes":[[]]})",
       "error: invalid length 0, expected struct DiscoveredNode with 8 elements"},
      {R"({"type":"discovered_nodes","nodes":[],"message":"m","message":null})",
       "error: duplicate field `message`"},
      {R"({"type":"discovered_nodes","message":"m"})", "error: missing field `nodes`"},
      {R"({"type":"daemon_log","node_id":"n","lines":[]})",
       R"({"type":"daemon_log","node_id":"n","lines":[]})"},
      {R"({"type":"client_list","clients":[{"connection_id":"c1","kind":{"kind":"cli","platform":"linux"},"peer":"127.0.0.1:5","connected_at":-3},["c2",null,"n","p",4]]})",
       R"({"type":"client_list","clients":[{"connection_id":"c1","kind":{"kind":"cli","platform":"linux"},"name":null,"peer":"127.0.0.1:5","connected_at":-3},{"connection_id":"c2","kind":null,"name":"n","peer":"p","connected_at":4}]})"},
      {R"({"type":"client_list","clients":[["c",null]]})",
       "error: invalid length 3, expected struct ConnectedClientInfo with 5 elements"},
      {R"({"type":"client_list"})", "error: missing field `clients`"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

TEST(NodeAdminMessages, DiagnosticsExchange) {
  const MessageCase cases[] = {
      {R"({"type":"app_log","client_id":"c"})", R"({"type":"app_log","client_id":"c","lines":[]})"},
      {R"(["frontend_diagnostics","c",["a"],"gone"])",
       R"({"type":"frontend_diagnostics","client_id":"c","lines":["a"],"error":"gone"})"},
      {R"({"type":"app_log","client_id":"c","lines":null})",
       "error: invalid type: null, expected a sequence"},
      {R"(["app_log"])",
       "error: invalid length 0, expected struct variant ServerMessage::AppLog with 3 elements"},
      {R"(["app_log","c",[],null,1])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"app_perf","client_id":"c","json":null})",
       R"({"type":"app_perf","client_id":"c"})"},
      {R"({"type":"app_perf","client_id":"c","json":{"a":1}})",
       "error: invalid type: map, expected a string"},
      {R"({"type":"app_log_request","request_id":"$S","lines":4294967295})",
       R"({"type":"app_log_request","request_id":"$S","lines":4294967295})"},
      {R"({"type":"frontend_diagnostics_request","request_id":"$S","lines":null})",
       R"({"type":"frontend_diagnostics_request","request_id":"$S","lines":null})"},
      {R"({"type":"app_log_request","request_id":"$S","lines":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"app_log_request","request_id":"$S","lines":5.0})",
       "error: invalid type: floating point `5.0`, expected u32"},
      {R"(["app_perf_request","$S","start"])",
       R"({"type":"app_perf_request","request_id":"$S","action":"start","minutes":null})"},
      {R"({"type":"app_perf_request","request_id":"$S","action":{"stop":null}})",
       R"({"type":"app_perf_request","request_id":"$S","action":"stop","minutes":null})"},
      {R"({"type":"app_perf_request","request_id":"$S"})", "error: missing field `action`"},
      {R"({"type":"app_perf_request","request_id":"$S","action":"pause"})",
       "error: unknown variant `pause`, expected one of `start`, `stop`, `status`, `report`"},
      {R"(["app_perf_request","$S"])",
       "error: invalid length 1, expected struct variant ServerMessage::AppPerfRequest with 3 "
       "elements"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

TEST(NodeAdminMessages, RequestsWrittenAsSent) {
  const MessageCase cases[] = {
      {R"({"type":"list_connected_clients"})", R"({"type":"list_connected_clients"})"},
      {R"({"type":"get_app_log","client_id":"c"})",
       R"({"type":"get_app_log","client_id":"c","lines":null})"},
      {R"({"type":"get_frontend_diagnostics","node_id":"$S","client_id":"c","lines":5})",
       R"({"type":"get_frontend_diagnostics","client_id":"c","lines":5,"node_id":"$S"})"},
      {R"({"type":"app_perf","client_id":"c","action":"status"})",
       R"({"type":"app_perf","client_id":"c","action":"status"})"},
      {R"({"type":"app_perf","client_id":"c","action":"start","minutes":5,"node_id":"$S"})",
       R"({"type":"app_perf","client_id":"c","action":"start","minutes":5,"node_id":"$S"})"},
      {R"({"type":"app_log_response","request_id":"$S","lines":[]})",
       R"({"type":"app_log_response","request_id":"$S","lines":[]})"},
      {R"({"type":"app_perf_response","request_id":"$S","json":"{}"})",
       R"({"type":"app_perf_response","request_id":"$S","json":"{}"})"},
      {R"({"type":"list_os_users"})", R"({"type":"list_os_users","node_id":null})"},
      {R"({"type":"get_daemon_log","node_id":"n"})",
       R"({"type":"get_daemon_log","lines":null,"node_id":"n"})"},
      {R"({"type":"run_node_command","node_id":"n","command_name":"build"})",
       R"({"type":"run_node_command","node_id":"n","command_name":"build"})"},
      {R"({"type":"discover_nodes"})", R"({"type":"discover_nodes"})"},
  };
  expect_marked(read_and_write_client, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
