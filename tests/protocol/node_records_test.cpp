// The records a node reports about itself and its peers: the node and cluster records whose
// array forms require a middle element, the older keys of the two folders, storage and host,
// resource samples, trust zones and watch tokens.
#include "protocol/cluster_records.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$U" and "$V" ids, "$T" a time; "$NODE" the required keys of a peer, "$NODEOUT" that peer
// written again with "$N1" and "$N2" the keys before and after "default_agent_dir"; "$CLOUT" a
// cluster with no peers written again; "$SAMPLE" the required keys of a sample and "$SAMPLEOUT"
// the seven optional fields written as null.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$NODEOUT", R"($N1"default_agent_dir":null,$N2)"},
    {"$N1",
     R"({"id":"$U","display_name":null,"role":"leader","address":"a:1","peer_address":"a:2",)"
     R"("connected":true,"last_heartbeat":null,"version":null,"platform":null,"addresses":[],)"
     R"("default_pty_shell":null,"default_session_user":null,)"},
    {"$N2", R"("agent_workspaces_dir":null,"daemon_hash":null,"commands":[],"build_date":null,)"
            R"("client_artifact_count":0,"daemon_platforms":[],"cli_version":null,"metrics":null,)"
            R"("storage":null,"web_tls":false,"identity":null,"identity_conflict":null,)"
            R"("admitted_by":null,"tunnel_endpoint_id":null,"tunnel_relay_url":null,)"
            R"("update_in_progress":false,"host":null})"},
    {"$NODE", R"("id":"$U","role":"leader","address":"a:1","peer_address":"a:2")"},
    {"$CLOUT",
     R"({"node_id":"$U","display_name":null,"peers":[],"version":null,"addresses":[],)"
     R"("default_pty_shell":null,"default_session_user":null,"default_agent_dir":null,)"
     R"("agent_workspaces_dir":null,"daemon_hash":null,"last_heartbeat":null,"commands":[],)"
     R"("build_date":null,"client_artifact_count":0,"daemon_platforms":[],"cli_version":null,)"
     R"("metrics":null,"storage":null,"web_tls":false,"identity":null,"tunnel_endpoint_id":null,)"
     R"("tunnel_relay_url":null,"update_in_progress":false,"host":null,)"
     R"("unowned_peer_addresses":[],"vault_blocked_peers":[],"trust_zones":null})"},
    {"$SAMPLEOUT",
     R"("load_one":null,"runnable_tasks":null,"cpu_pressure_pct":null,)"
     R"("memory_pressure_pct":null,"io_pressure_pct":null,"korvel_workload_cpu_pct":null,)"
     R"("korvel_workload_mem_used":null)"},
    {"$SAMPLE",
     R"("at":"$T","cpu_pct":12,"mem_used":18446744073709551615,"mem_total":1,"swap_used":0,)"
     R"("swap_total":0,"net_rx_bps":1e39,"net_tx_bps":0,"disk_used":0,"disk_total":0,)"
     R"("logical_cpu_count":8)"},
    {"$U", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$V", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2025-01-15T10:30:00Z"},
};

TEST(NodeRecords, PeersWithTheirDefaultsAndOlderKeys) {
  const MessageCase cases[] = {
      {"{$NODE}", "$NODEOUT"},
      {R"({"default_chat_dir":"/d",$NODE})", R"($N1"default_agent_dir":"/d",$N2)"},
      {R"({"default_chat_dir":"/d","default_agent_dir":"/e",$NODE})",
       "error: duplicate field `default_agent_dir`"},
      {R"({"id":"$U","peer_address":"p"})", "error: missing field `role`"},
      {R"({"role":"follower","id":"$U"})", "error: unknown variant `follower`, expected `leader`"},
      {R"({"connected":null,$NODE})", "error: invalid type: null, expected a boolean"},
      {R"({"client_artifact_count":4294967296,$NODE})",
       "error: invalid value: integer `4294967296`, expected u32"},
      // The array form requires "storage" (position 21), null or not, but nothing after it.
      {R"(["$U"])", "error: invalid length 2, expected struct NodeInfo with 30 elements"},
      {R"(["$U",null,"leader","a:1","a:2",true,null,null,null,[],null,null,null,null,null,[],)"
       R"(null,0,[],null,null])",
       "error: invalid length 21, expected struct NodeInfo with 30 elements"},
      {R"(["$U",null,"leader","a:1","a:2",true,null,null,null,[],null,null,null,null,null,[],)"
       R"(null,0,[],null,null,null])",
       "$NODEOUT"},
  };
  expect_type_cases("NodeInfo", kMarks, cases);
}

TEST(NodeRecords, ClusterRequiresItsIdPeersAndStorageElement) {
  const MessageCase cases[] = {
      {R"({"node_id":"$U","peers":[],"role":{"x":[1]}})", "$CLOUT"},
      {R"({"node_id":"$U"})", "error: missing field `peers`"},
      {"{}", "error: missing field `node_id`"},
      {R"({"addresses":null,"node_id":"$U","peers":[]})",
       "error: invalid type: null, expected a sequence"},
      {R"({"node_id":"$U","peers":[],"chat_workspaces_dir":"/w","agent_workspaces_dir":"/w"})",
       "error: duplicate field `agent_workspaces_dir`"},
      {R"(["$U",null,[],null,[],null,null,null,null,null,null,[],null,0,[],null,null,null])",
       "$CLOUT"},
      {R"(["$U",null,[],null,[],null,null,null,null,null,null,[],null,0,[],null,null])",
       "error: invalid length 17, expected struct ClusterInfo with 27 elements"},
      {R"(["$U",null])", "error: invalid length 2, expected struct ClusterInfo with 27 elements"},
      {"[]", "error: invalid length 0, expected struct ClusterInfo with 27 elements"},
      {R"({"vault_blocked_peers":[{"node_id":"$V"}],"node_id":"$U","peers":[]})",
       "error: missing field `vault`"},
      {R"({"vault_blocked_peers":[["$V"]],"node_id":"$U","peers":[]})",
       "error: invalid length 1, expected struct VaultBlockedPeer with 2 elements"},
      // An error in one peer fails the whole record.
      {R"({"node_id":"$U","peers":[{"id":"$V"}]})", "error: missing field `role`"},
  };
  expect_type_cases("ClusterInfo", kMarks, cases);
}

TEST(NodeRecords, StorageAndHost) {
  const MessageCase storage[] = {
      {R"({"data_dir":"/data","used_bytes":18446744073709551615,"x":[{}]})",
       R"({"data_dir":"/data","used_bytes":18446744073709551615})"},
      {R"({"data_dir":"/data"})", "error: missing field `used_bytes`"},
      {R"({"data_dir":"/data","used_bytes":1.5})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"(["/data"])", "error: invalid length 1, expected struct NodeStorageInfo with 2 elements"},
  };
  expect_type_cases("NodeStorageInfo", kMarks, storage);
  const MessageCase host[] = {
      {R"({"scope":"user","os_user":null})",
       R"({"machine_id":null,"hostname":null,"scope":"user","os_user":null})"},
      {R"(["m1","node-a","system"])",
       R"({"machine_id":"m1","hostname":"node-a","scope":"system","os_user":null})"},
      {R"(["m1","node-a"])", "error: invalid length 2, expected struct NodeHost with 4 elements"},
      {"[]", "error: invalid length 2, expected struct NodeHost with 4 elements"},
      {R"({"hostname":"h"})", "error: missing field `scope`"},
      {R"({"scope":"root"})", "error: unknown variant `root`, expected `system` or `user`"},
      {R"({"scope":null})", "error: invalid type: null, expected string or map"},
  };
  expect_type_cases("NodeHost", kMarks, host);
}

TEST(NodeRecords, ResourceSamplesAndTheirSummary) {
  const MessageCase sample[] = {
      // A 32-bit float beyond its range becomes infinite and is written as null; a 64-bit one
      // keeps the number.
      {R"({"cpu_pct":1e39,"at":"$T","mem_used":18446744073709551615,"mem_total":1,"swap_used":0,)"
       R"("swap_total":0,"net_rx_bps":1e39,"net_tx_bps":0,"disk_used":0,"disk_total":0,)"
       R"("logical_cpu_count":8,"load_one":null})",
       R"({"at":"$T","cpu_pct":null,"mem_used":18446744073709551615,"mem_total":1,"swap_used":0,)"
       R"("swap_total":0,"net_rx_bps":1e39,"net_tx_bps":0.0,"disk_used":0,"disk_total":0,)"
       R"("logical_cpu_count":8,$SAMPLEOUT})"},
      {R"(["$T",12.5,1,2,3,4,5,6,7,8,9])",
       R"({"at":"$T","cpu_pct":12.5,"mem_used":1,"mem_total":2,"swap_used":3,"swap_total":4,)"
       R"("net_rx_bps":5.0,"net_tx_bps":6.0,"disk_used":7,"disk_total":8,"logical_cpu_count":9,)"
       R"($SAMPLEOUT})"},
      {R"(["$T",12.5,1,2,3,4,5,6,7,8])",
       "error: invalid length 10, expected struct NodeMetricsSample with 18 elements"},
      {R"(["$T",12.5,1,2,3,4,5,6,7,8,9,1,2,3,4,5,6,7,8])",
       "error: invalid length 19, expected 18 elements in sequence"},
      {R"({"cpu_pct":"12.5",$SAMPLE})", R"(error: invalid type: string "12.5", expected f32)"},
      {R"({"runnable_tasks":-1,$SAMPLE})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"at":"$T","cpu_pct":1,"mem_used":1,"mem_total":1,"swap_used":0,"swap_total":0,)"
       R"("net_rx_bps":1,"net_tx_bps":0,"disk_used":0,"disk_total":0})",
       "error: missing field `logical_cpu_count`"},
  };
  expect_type_cases("NodeMetricsSample", kMarks, sample);
  const MessageCase summary[] = {
      {R"({"current":{$SAMPLE},"avg_cpu_pct":0,"avg_mem_pct":0,"avg_swap_pct":0,)"
       R"("avg_net_rx_bps":0,"avg_net_tx_bps":0})",
       "error: missing field `sample_count`"},
      {R"({"current":{},"sample_count":0})", "error: missing field `at`"},
      {R"([["$T",0,0,0,0,0,0,0,0,0,1],0,0,0,0,0,0])",
       R"({"current":{"at":"$T","cpu_pct":0.0,"mem_used":0,"mem_total":0,"swap_used":0,)"
       R"("swap_total":0,"net_rx_bps":0.0,"net_tx_bps":0.0,"disk_used":0,"disk_total":0,)"
       R"("logical_cpu_count":1,$SAMPLEOUT},"avg_cpu_pct":0.0,"avg_mem_pct":0.0,)"
       R"("avg_swap_pct":0.0,"avg_net_rx_bps":0.0,"avg_net_tx_bps":0.0,"sample_count":0})"},
  };
  expect_type_cases("NodeMetricsSummary", kMarks, summary);
}

TEST(NodeRecords, TrustZones) {
  const MessageCase cases[] = {
      {"{}", R"({"zones":[],"nodes":{},"updated_at":0})"},
      {"[]", R"({"zones":[],"nodes":{},"updated_at":0})"},
      {R"([[["$U","Home"]]])",
       R"({"zones":[{"id":"$U","name":"Home","controlled_by":[]}],"nodes":{},"updated_at":0})"},
      // A node named twice keeps the zone given last.
      {R"({"nodes":{"$V":"$V","$V":"$U"},"updated_at":1764000000000})",
       R"({"zones":[],"nodes":{"$V":"$U"},"updated_at":1764000000000})"},
      {R"({"nodes":{"$V":"home"}})",
       "error: UUID parsing failed: invalid character: found `h` at 0"},
      {R"({"zones":[{"id":"$U","name":"Home","controlled_by":["home"]}]})",
       "error: UUID parsing failed: invalid character: found `h` at 0"},
      {R"({"updated_at":"1764000000000"})",
       R"(error: invalid type: string "1764000000000", expected i64)"},
      {"[[],{},0,1]", "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"zones":[{"id":"$U"}]})", "error: missing field `name`"},
  };
  expect_type_cases("TrustZonesConfig", kMarks, cases);
}

TEST(NodeRecords, WatchTokens) {
  const MessageCase cases[] = {
      {R"({"id":"abc","label":"l","scopes":["read","terminal","read"],"created_at":"$T",)"
       R"("revoked_at":null})",
       R"({"id":"abc","label":"l","scopes":["read","terminal","read"],"created_at":"$T",)"
       R"("last_used_at":null,"expires_at":null,"revoked_at":null})"},
      {R"(["abc","l",[],"$T"])",
       R"({"id":"abc","label":"l","scopes":[],"created_at":"$T","last_used_at":null,)"
       R"("expires_at":null,"revoked_at":null})"},
      {R"(["abc","l",[]])",
       "error: invalid length 3, expected struct WatchTokenInfo with 7 elements"},
      {R"(["abc","l",[],"$T",null,null,null,null])",
       "error: invalid length 8, expected 7 elements in sequence"},
      {R"({"id":"abc","label":"l","scopes":["read","write"],"created_at":"$T"})",
       "error: unknown variant `write`, expected one of `read`, `act`, `message`, `terminal`"},
      {R"({"id":"abc","label":"l","scopes":[],"created_at":null})",
       "error: invalid type: null, expected an RFC 3339 formatted date and time string"},
      {R"({"id":"abc","label":"l","scopes":[],"created_at":"$T",)"
       R"("last_used_at":"2025-01-15T12:30:00+02:00"})",
       R"({"id":"abc","label":"l","scopes":[],"created_at":"$T","last_used_at":"$T",)"
       R"("expires_at":null,"revoked_at":null})"},
  };
  expect_type_cases("WatchTokenInfo", kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
