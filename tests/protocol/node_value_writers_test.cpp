// Node, cluster, project and desktop records written into JSON values: keys in byte order, absent
// values null unless a key is left out, 32-bit floats widened.

#include <string_view>
#include <utility>

#include "protocol/cluster_records.h"
#include "protocol/desktop_records.h"
#include "protocol/projects.h"
#include "tests/protocol/value_writer_table.h"

namespace korvel::testing {
namespace {

using namespace proto;

constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$U", "00000000-0000-0000-0000-00000000000a"},
    {"$T", "2024-05-01T12:00:00Z"},
    {"$S", R"("at":"2024-05-01T12:00:00Z","cpu_pct":)"},
    {"$Z",
     R"("mem_used":1,"mem_total":2,"swap_used":0,"swap_total":0,"net_rx_bps":0.5,"net_tx_bps":1e20,"disk_used":3,"disk_total":4,"logical_cpu_count":8)"},
    {"$D", R"("disk_total":4,"disk_used":3)"},
    {"$M", R"("mem_total":2,"mem_used":1)"},
    {"$R", R"("net_rx_bps":0.5,"net_tx_bps":1e20)"},
};

TEST(NodeValueWriters, MetricsSamplesWidenTheirThirtyTwoBitFloats) {
  const MessageCase cases[] = {
      // The 32-bit float nearest 0.1 is written as its 64-bit widening; 50 keeps its fraction.
      {R"({$S0.1,$Z})",
       R"({"at":"$T","cpu_pct":0.10000000149011612,"cpu_pressure_pct":null,$D,"io_pressure_pct":null,"korvel_workload_cpu_pct":null,"korvel_workload_mem_used":null,"load_one":null,"logical_cpu_count":8,$M,"memory_pressure_pct":null,$R,"runnable_tasks":null,"swap_total":0,"swap_used":0})"},
      {R"({$S50,$Z,"load_one":0.25,"korvel_workload_cpu_pct":12.3,"korvel_workload_mem_used":18446744073709551615})",
       R"({"at":"$T","cpu_pct":50.0,"cpu_pressure_pct":null,$D,"io_pressure_pct":null,"korvel_workload_cpu_pct":12.300000190734863,"korvel_workload_mem_used":18446744073709551615,"load_one":0.25,"logical_cpu_count":8,$M,"memory_pressure_pct":null,$R,"runnable_tasks":null,"swap_total":0,"swap_used":0})"},
  };
  expect_value_writes<NodeMetricsSample>(kMarks, cases);
}

TEST(NodeValueWriters, NodeRecordsWriteEveryKey) {
  // The host's keys stand in byte order, not in the order of the record.
  const MessageCase host[] = {
      {R"({"scope":"user"})",
       R"({"hostname":null,"machine_id":null,"os_user":null,"scope":"user"})"},
      {R"(["m","h","system","u"])",
       R"({"hostname":"h","machine_id":"m","os_user":"u","scope":"system"})"},
  };
  expect_value_writes<NodeHost>(kMarks, host);
  // A node with nothing optional: all thirty keys, the absent ones null, the lists empty.
  const MessageCase node[] = {
      {R"({"id":"$U","role":"leader","address":"a","peer_address":"p","storage":null,"default_chat_dir":"d"})",
       R"({"address":"a","addresses":[],"admitted_by":null,"agent_workspaces_dir":null,"build_date":null,"cli_version":null,"client_artifact_count":0,"commands":[],"connected":true,"daemon_hash":null,"daemon_platforms":[],"default_agent_dir":"d","default_pty_shell":null,"default_session_user":null,"display_name":null,"host":null,"id":"$U","identity":null,"identity_conflict":null,"last_heartbeat":null,"metrics":null,"peer_address":"p","platform":null,"role":"leader","storage":null,"tunnel_endpoint_id":null,"tunnel_relay_url":null,"update_in_progress":false,"version":null,"web_tls":false})"},
  };
  expect_value_writes<NodeInfo>(kMarks, node);
}

TEST(NodeValueWriters, ProjectsLeaveOutWhatHoldsNothing) {
  const MessageCase cases[] = {
      // The minimal project has eight keys: no run-as users, shell, repository link or workspace.
      {R"({"id":"$U","name":"p","working_dir":"/w","created_at":"$T"})",
       R"({"created_at":"$T","description":null,"id":"$U","last_active":null,"name":"p","node_id":null,"updated_at":"1970-01-01T00:00:00Z","working_dir":"/w"})"},
      // A workspace that differs from its defaults in one setting is written with that setting.
      {R"({"id":"$U","name":"p","working_dir":"/w","created_at":"$T","run_as_users":{"b":"x","a":"y"},"default_shell":"sh","workspace":{"sync":true}})",
       R"({"created_at":"$T","default_shell":"sh","description":null,"id":"$U","last_active":null,"name":"p","node_id":null,"run_as_users":{"a":"y","b":"x"},"updated_at":"1970-01-01T00:00:00Z","working_dir":"/w","workspace":{"sync":true}})"},
      {R"({"id":"$U","name":"p","working_dir":"/w","created_at":"$T","workspace":{"sync":false,"layouts":[]}})",
       R"({"created_at":"$T","description":null,"id":"$U","last_active":null,"name":"p","node_id":null,"updated_at":"1970-01-01T00:00:00Z","working_dir":"/w"})"},
  };
  expect_value_writes<Project>(kMarks, cases);
}

TEST(NodeValueWriters, ClusterMembersLeaveOutAbsentUsersAndAccounts) {
  const MessageCase member[] = {
      {R"({"account_id":"a","display_name":"A"})",
       R"({"account_id":"a","display_name":"A","os_users":{},"role":"member"})"},
      {R"(["a","A","owner","u",{"n2":["x"],"n1":[]},"c"])",
       R"({"account_id":"a","claude_account":"c","default_os_user":"u","display_name":"A","os_users":{"n1":[],"n2":["x"]},"role":"owner"})"},
  };
  expect_value_writes<ClusterMember>(kMarks, member);
  const MessageCase record[] = {
      {R"({"node_id":"$U","identity":"i","admitted":false,"updated_at":-1,"issuer":"$U","issuer_identity":"j","signature":"s"})",
       R"({"admitted":false,"identity":"i","issuer":"$U","issuer_identity":"j","node_id":"$U","signature":"s","updated_at":-1})"},
  };
  expect_value_writes<MemberRecord>(kMarks, record);
}

TEST(NodeValueWriters, DesktopRecordsWriteEveryKey) {
  const MessageCase service[] = {
      {R"({"installed":true,"user_install":false,"state":"running","extra":[1]})",
       R"({"app_managed":false,"binary":null,"config":null,"installed":true,"promoted":false,"state":"running","user_install":false})"},
      {R"([false,true,"stopped","C:\\k.exe",null,true,true])",
       R"({"app_managed":true,"binary":"C:\\k.exe","config":null,"installed":false,"promoted":true,"state":"stopped","user_install":true})"},
      {R"({"installed":true,"user_install":false})", "error: missing field `state`"},
  };
  expect_value_writes<LocalNodeService>(kMarks, service);
  const MessageCase open[] = {
      {R"({"action":"project","path":"C:\\work\\"})",
       R"({"action":"project","path":"C:\\work\\"})"},
      {R"({"action":"Session","path":"p"})",
       "error: unknown variant `Session`, expected `session` or `project`"},
  };
  expect_value_writes<ShellOpenRequest>(kMarks, open);
  const MessageCase usage[] = {
      {R"({"last_used_at_ms":-5,"count":18446744073709551615})",
       R"({"count":18446744073709551615,"last_used_at_ms":-5})"},
  };
  expect_value_writes<ProjectUsageEntry>(kMarks, usage);
}

}  // namespace
}  // namespace korvel::testing
