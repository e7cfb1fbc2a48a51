// The cluster family: cluster status and configuration, membership, token rotation, watch
// tokens, node claims, preferences, feature flags, members, node controllers and the leader
// push, with the records they carry.
#include <string_view>
#include <utility>

#include "tests/protocol/marked_cases.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A" and "$B" stand for two ids; "$PAIR" for a pairing status with no secret as it is written;
// "$NODE" for the four keys a node record cannot do without and "$NODE_OUT" for that record
// written again.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$PAIR",
     R"({"state":"none","kind":null,"single_use":false,"created_at":null,"expires_at":null,"locked_until":null})"},
    {"$NODE_OUT",
     R"({"id":"$A","display_name":null,"role":"leader","address":"a:1","peer_address":"a:2",)"
     R"("connected":true,"last_heartbeat":null,"version":null,"platform":null,"addresses":[],)"
     R"("default_pty_shell":null,"default_session_user":null,"default_agent_dir":null,)"
     R"("agent_workspaces_dir":null,"daemon_hash":null,"commands":[],"build_date":null,)"
     R"("client_artifact_count":0,"daemon_platforms":[],"cli_version":null,"metrics":null,)"
     R"("storage":null,"web_tls":false,"identity":null,"identity_conflict":null,)"
     R"("admitted_by":null,"tunnel_endpoint_id":null,"tunnel_relay_url":null,)"
     R"("update_in_progress":false,"host":null})"},
    {"$NODE", R"("id":"$A","role":"leader","address":"a:1","peer_address":"a:2")"},
    {"$A", "11111111-1111-4111-8111-111111111111"},
    {"$B", "22222222-2222-4222-8222-222222222222"},
};

// Covers the widest message of configuration in both forms, keyed and array. In the array form the
// tag comes first and is not counted among the 14 elements. The number in an "invalid length"
// error is the zero-based place of the first required element that is missing, not how many were
// given: with node id, port and peers present, the addresses at place 3 take their default and the
// pairing at place 4 is missing, hence "invalid length 4".
TEST(ClusterMessages, ClusterConfig) {
  // Each case pairs an input with the text it must give. A good message comes back with its keys
  // in a fixed order and its defaults spelled out, so an input of five fields gives a line with
  // all 14. The port is tried on both sides of its range: 65535 is kept, 65536 and -1 are refused
  // as values, and 80.5 is refused as a type. A repeated key inside the shortcut map replaces the
  // earlier value: k, j, k comes out as j with "b" and k with "c".
  const MessageCase cases[] = {
      // Only five keys are needed; the lists, the map and the flag take their defaults.
      {R"({"type":"cluster_config","node_id":"n1","peer_port":65535,"peers":["p:1"],"pairing":{"state":"none"},"identity":"ab"})",
       R"({"type":"cluster_config","node_id":"n1","peer_port":65535,"peers":["p:1"],"advertise_addresses":[],"pairing":$PAIR,"identity":"ab","default_pty_shell":null,"cluster_token":null,"commands":[],"default_session_user":null,"keyboard_shortcuts":{},"tunnel_enabled":false,"tunnel_endpoint_id":null,"tunnel_relay_url":null})"},
      // A shortcut given twice keeps its second value; a null token is none; a command without
      // arguments and switch is enabled with none.
      {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"pairing":{"state":"active","kind":"generated","expires_at":null},"identity":"x","cluster_token":null,"keyboard_shortcuts":{"k":"a","j":"b","k":"c"},"commands":[{"name":"build","program":"make"},["test","make",["check"]],{"name":"off","program":"p","args":[],"enabled":false}],"tunnel_enabled":true,"tunnel_relay_url":"https://r"})",
       R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"advertise_addresses":[],"pairing":{"state":"active","kind":"generated","single_use":false,"created_at":null,"expires_at":null,"locked_until":null},"identity":"x","default_pty_shell":null,"cluster_token":null,"commands":[{"name":"build","program":"make","args":[],"enabled":true},{"name":"test","program":"make","args":["check"],"enabled":true},{"name":"off","program":"p","args":[],"enabled":false}],"default_session_user":null,"keyboard_shortcuts":{"j":"b","k":"c"},"tunnel_enabled":true,"tunnel_endpoint_id":null,"tunnel_relay_url":"https://r"})"},
      // The array form needs its first six elements but the addresses.
      {R"(["cluster_config","n",2,[],[],{"state":"none"},"id"])",
       R"({"type":"cluster_config","node_id":"n","peer_port":2,"peers":[],"advertise_addresses":[],"pairing":$PAIR,"identity":"id","default_pty_shell":null,"cluster_token":null,"commands":[],"default_session_user":null,"keyboard_shortcuts":{},"tunnel_enabled":false,"tunnel_endpoint_id":null,"tunnel_relay_url":null})"},
      {R"(["cluster_config","n",2,[]])",
       "error: invalid length 4, expected struct variant ServerMessage::ClusterConfig with 14 "
       "elements"},
      {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"pairing":{"state":"none"}})",
       "error: missing field `identity`"},
      {R"({"type":"cluster_config","node_id":"n","peer_port":65536,"peers":[],"pairing":{"state":"none"},"identity":"i"})",
       "error: invalid value: integer `65536`, expected u16"},
      {R"({"type":"cluster_config","node_id":"n","peer_port":-1,"peers":[],"pairing":{"state":"none"},"identity":"i"})",
       "error: invalid value: integer `-1`, expected u16"},
      {R"({"type":"cluster_config","node_id":"n","peer_port":80.5,"peers":[],"pairing":{"state":"none"},"identity":"i"})",
       "error: invalid type: floating point `80.5`, expected u16"},
      // Defaulted fields are not optional: null is refused.
      {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"pairing":{"state":"none"},"identity":"i","keyboard_shortcuts":null})",
       "error: invalid type: null, expected a map"},
      {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"pairing":{"state":"none"},"identity":"i","tunnel_enabled":"true"})",
       "error: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"pairing":{"state":"none"},"identity":"i","commands":[{"name":"a","program":"b","enabled":null}]})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"pairing":5,"identity":"i"})",
       "error: invalid type: integer `5`, expected struct PairingStatus"},
  };
  // Reading and writing are checked in one go, so a changed default, key order or error wording
  // shows up as a different text. In the list of marks $NODE is a prefix of $NODE_OUT, and both
  // texts contain $A. A replacement that goes down the list needs the longer name ahead of the
  // shorter one and $A after both, so a new mark has to be placed with the same care.
  expect_marked(read_and_write, kMarks, cases);
}

// Covers the nested records of the status message: the cluster itself with 27 elements, its peers
// with 30, and the storage, host and trust zones inside them. An old folder key and its new name
// fill the same field. Giving default_agent_dir and default_chat_dir together is therefore a
// duplicate, and the error names the field by its new name, whichever key came second.
TEST(ClusterMessages, ClusterStatus) {
  // The places in the array forms decide the errors. In the cluster record storage is at place 17,
  // so 18 elements ending in null pass and 17 fail; in a peer it is at place 21, so 21 elements
  // fail. A lone id gives "invalid length 2" in both records, because the display name at place 1
  // may be left out and the element at place 2, peers or role, may not. A peer that says nothing
  // of its connection counts as connected: the default is true, though null is refused.
  const MessageCase cases[] = {
      // A cluster of one peer, both with only what they cannot do without.
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[{$NODE}]}})",
       R"({"type":"cluster_status","cluster":{"node_id":"$B","display_name":null,"peers":[$NODE_OUT],"version":null,"addresses":[],"default_pty_shell":null,"default_session_user":null,"default_agent_dir":null,"agent_workspaces_dir":null,"daemon_hash":null,"last_heartbeat":null,"commands":[],"build_date":null,"client_artifact_count":0,"daemon_platforms":[],"cli_version":null,"metrics":null,"storage":null,"web_tls":false,"identity":null,"tunnel_endpoint_id":null,"tunnel_relay_url":null,"update_in_progress":false,"host":null,"unowned_peer_addresses":[],"vault_blocked_peers":[],"trust_zones":null}})"},
      // The older folder keys are read into the new fields and written under the new ones.
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[],"default_chat_dir":"/c","chat_workspaces_dir":"/w","storage":{"data_dir":"/d","used_bytes":18446744073709551615},"host":["m1","h","user"],"trust_zones":[[["$A","home"]],{"$B":"$A"}],"vault_blocked_peers":[{"node_id":"$A","vault":"v"}]}})", R"({"type":"cluster_status","cluster":{"node_id":"$B","display_name":null,"peers":[],"version":null,"addresses":[],"default_pty_shell":null,"default_session_user":null,"default_agent_dir":"/c","agent_workspaces_dir":"/w","daemon_hash":null,"last_heartbeat":null,"commands":[],"build_date":null,"client_artifact_count":0,"daemon_platforms":[],"cli_version":null,"metrics":null,"storage":{"data_dir":"/d","used_bytes":18446744073709551615},"web_tls":false,"identity":null,"tunnel_endpoint_id":null,"tunnel_relay_url":null,"update_in_progress":false,"host":{"machine_id":"m1","hostname":"h","scope":"user","os_user":null},"unowned_peer_addresses":[],"vault_blocked_peers":[{"node_id":"$A","vault":"v"}],"trust_zones":{"zones":[{"id":"$A","name":"home","controlled_by":[]}],"nodes":{"$B":"$A"},"updated_at":0}}})"},
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[],"default_agent_dir":"/a","default_chat_dir":"/c"}})",
       "error: duplicate field `default_agent_dir`"},
      {R"({"type":"cluster_status","cluster":{"node_id":"$B"}})", "error: missing field `peers`"},
      {R"({"type":"cluster_status","cluster":{}})", "error: missing field `node_id`"},
      {R"({"type":"cluster_status"})", "error: missing field `cluster`"},
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[],"addresses":null}})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[],"client_artifact_count":4294967296}})",
       "error: invalid value: integer `4294967296`, expected u32"},
      // Array forms: the storage element must be there, null or not.
      {R"(["cluster_status",["$B",null,[],null,[],null,null,null,null,null,null,[],null,0,[],null,null,null]])",
       R"({"type":"cluster_status","cluster":{"node_id":"$B","display_name":null,"peers":[],"version":null,"addresses":[],"default_pty_shell":null,"default_session_user":null,"default_agent_dir":null,"agent_workspaces_dir":null,"daemon_hash":null,"last_heartbeat":null,"commands":[],"build_date":null,"client_artifact_count":0,"daemon_platforms":[],"cli_version":null,"metrics":null,"storage":null,"web_tls":false,"identity":null,"tunnel_endpoint_id":null,"tunnel_relay_url":null,"update_in_progress":false,"host":null,"unowned_peer_addresses":[],"vault_blocked_peers":[],"trust_zones":null}})"},
      {R"(["cluster_status",["$B",null,[],null,[],null,null,null,null,null,null,[],null,0,[],null,null]])",
       "error: invalid length 17, expected struct ClusterInfo with 27 elements"},
      {R"(["cluster_status",["$B"]])",
       "error: invalid length 2, expected struct ClusterInfo with 27 elements"},
      // Peers: the role has one name; a node needs four keys, and 22 elements in the array form.
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[{"id":"$A","role":"follower","address":"a","peer_address":"b"}]}})",
       "error: unknown variant `follower`, expected `leader`"},
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[{"id":"$A"}]}})",
       "error: missing field `role`"},
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[{$NODE,"connected":null}]}})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[["$A"]]}})",
       "error: invalid length 2, expected struct NodeInfo with 30 elements"},
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[["$A",null,"leader","a","b",true,null,null,null,[],null,null,null,null,null,[],null,0,[],null,null]]}})",
       "error: invalid length 21, expected struct NodeInfo with 30 elements"},
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[{$NODE,"host":{"scope":"root"}}]}})",
       "error: unknown variant `root`, expected `system` or `user`"},
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[],"host":["m","h"]}})",
       "error: invalid length 2, expected struct NodeHost with 4 elements"},
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[],"trust_zones":{"zones":[{"id":"home","name":"h"}]}}})",
       "error: UUID parsing failed: invalid character: found `h` at 0"},
  };
  // Errors from deep inside come out without a path to the record they arose in. A missing `role`
  // is reported by its bare name, and a zone id that is no UUID gives the text of the UUID parser
  // with the position of the bad character. A host with nothing but a wrong scope reports the
  // scope, not its missing keys, because a value is checked when it is met and missing keys are
  // looked for afterwards.
  expect_marked(read_and_write, kMarks, cases);
}

// Follows numbers and times through the metrics records. The time 10:30 at +01:00 is written as
// 09:30 in UTC. A whole number given for a floating-point field gains a decimal part, so 12
// becomes 12.0, while the memory and disk figures stay whole.
TEST(ClusterMessages, MetricsOfANode) {
  // The value 1e39 stands in two fields of different width. As net_rx_bps it is written again as
  // 1e39, whereas as avg_cpu_pct it exceeds the 32-bit limit of about 3.4e38 and ends as null. A
  // null in the output can thus mean a figure out of range, as here, or one that was not given, as
  // with load_one. A sample has 18 elements and needs the first 11; with ten, logical_cpu_count at
  // place 10 is missing.
  const MessageCase cases[] = {
      // Eleven values make a sample; a 32-bit figure beyond its range is infinite, which JSON
      // writes as null.
      {R"({"type":"cluster_status","cluster":{"node_id":"$B","peers":[],"metrics":{"current":["2025-01-15T10:30:00+01:00",12,1,2,3,4,1e39,0.5,5,6,8],"avg_cpu_pct":1e39,"avg_mem_pct":0,"avg_swap_pct":0,"avg_net_rx_bps":0,"avg_net_tx_bps":0,"sample_count":0}}})",
       R"({"type":"cluster_status","cluster":{"node_id":"$B","display_name":null,"peers":[],"version":null,"addresses":[],"default_pty_shell":null,"default_session_user":null,"default_agent_dir":null,"agent_workspaces_dir":null,"daemon_hash":null,"last_heartbeat":null,"commands":[],"build_date":null,"client_artifact_count":0,"daemon_platforms":[],"cli_version":null,"metrics":{"current":{"at":"2025-01-15T09:30:00Z","cpu_pct":12.0,"mem_used":1,"mem_total":2,"swap_used":3,"swap_total":4,"net_rx_bps":1e39,"net_tx_bps":0.5,"disk_used":5,"disk_total":6,"logical_cpu_count":8,"load_one":null,"runnable_tasks":null,"cpu_pressure_pct":null,"memory_pressure_pct":null,"io_pressure_pct":null,"korvel_workload_cpu_pct":null,"korvel_workload_mem_used":null},"avg_cpu_pct":null,"avg_mem_pct":0.0,"avg_swap_pct":0.0,"avg_net_rx_bps":0.0,"avg_net_tx_bps":0.0,"sample_count":0},"storage":null,"web_tls":false,"identity":null,"tunnel_endpoint_id":null,"tunnel_relay_url":null,"update_in_progress":false,"host":null,"unowned_peer_addresses":[],"vault_blocked_peers":[],"trust_zones":null}})"},
      {R"({"type":"node_metrics_history","node_id":"$A","samples":[]})",
       R"({"type":"node_metrics_history","node_id":"$A","samples":[]})"},
      {R"({"type":"node_metrics_history","node_id":"$A","samples":[["2025-01-15T10:30:00Z",1,1,2,3,4,5,6,7,8]]})",
       "error: invalid length 10, expected struct NodeMetricsSample with 18 elements"},
      {R"({"type":"node_metrics_history","node_id":"$A","samples":[{"at":"2025-01-15T10:30:00Z","cpu_pct":"12.5"}]})",
       "error: invalid type: string \"12.5\", expected f32"},
      {R"({"type":"node_metrics_history","node_id":"$A","samples":[["2025-01-15T10:30:00Z",1,1,2,3,4,5,6,7,8,9,null,-1]]})",
       "error: invalid value: integer `-1`, expected u32"},
  };
  // An empty history is a good message and stays an empty list. A number in quotes is not
  // converted, so "12.5" is refused for cpu_pct. In the last case null is accepted at place 11,
  // the load, and the -1 after it fails at place 12, runnable_tasks, which is unsigned.
  expect_marked(read_and_write, kMarks, cases);
}

// Covers the messages that carry signed records, tokens and claims. These cases check form, not
// meaning: an empty identity, a negative time, a signature of one letter and an action name such
// as "no_such_action" are read and written again unchanged. Deciding whether such a value makes
// sense is not part of reading it.
TEST(ClusterMessages, MembershipTokensAndClaims) {
  // An unknown key is dropped without an error, as admitted_by in the first record, but a known
  // key given twice is refused, as with tokens. Whole-number fields refuse 1.0 even though it has
  // no fraction. Scopes form a list and not a set: read, terminal, read keeps its order and its
  // repeat, while a scope outside the four names is an error. An absent reason leaves no key
  // behind, whereas the absent times of a watch token are written as null.
  const MessageCase cases[] = {
      {R"({"type":"cluster_members","records":[{"node_id":"$A","identity":"","admitted":false,"updated_at":-1,"issuer":"$B","issuer_identity":"i","signature":"s","admitted_by":1}]})",
       R"({"type":"cluster_members","records":[{"node_id":"$A","identity":"","admitted":false,"updated_at":-1,"issuer":"$B","issuer_identity":"i","signature":"s"}]})"},
      {R"({"type":"cluster_members","records":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"cluster_members","records":[{"node_id":"$A","identity":"","admitted":true,"updated_at":1,"issuer":"$B","issuer_identity":"i"}]})",
       "error: missing field `signature`"},
      {R"({"type":"cluster_members","records":[["$A","i",true]]})",
       "error: invalid length 3, expected struct MemberRecord with 7 elements"},
      {R"({"type":"cluster_members","records":[{"node_id":"$A","identity":"","admitted":true,"updated_at":1.0,"issuer":"$B","issuer_identity":"i","signature":"s"}]})",
       "error: invalid type: floating point `1.0`, expected i64"},
      {R"({"type":"cluster_action_ack","action":"no_such_action","ok":false,"message":""})",
       R"({"type":"cluster_action_ack","action":"no_such_action","ok":false,"message":""})"},
      {R"({"type":"cluster_action_ack","action":"a","message":"m"})", "error: missing field `ok`"},
      {R"({"type":"cluster_action_ack","action":"a","ok":1,"message":"m"})",
       "error: invalid type: integer `1`, expected a boolean"},
      // A node without a reason is written without the key.
      {R"({"type":"cluster_token_rotated","updated":[{"node_id":"$A","name":"a"}],"pending":[["$B","b","offline"]],"revoked":[]})",
       R"({"type":"cluster_token_rotated","updated":[{"node_id":"$A","name":"a"}],"pending":[{"node_id":"$B","name":"b","reason":"offline"}],"revoked":[]})"},
      {R"({"type":"cluster_token_rotated","updated":[]})", "error: missing field `pending`"},
      {R"({"type":"watch_token_created","token":{"id":"abc","label":"phone","scopes":["read","terminal","read"],"created_at":"2025-01-15T10:30:00Z","revoked_at":null},"secret":"s3"})",
       R"({"type":"watch_token_created","token":{"id":"abc","label":"phone","scopes":["read","terminal","read"],"created_at":"2025-01-15T10:30:00Z","last_used_at":null,"expires_at":null,"revoked_at":null},"secret":"s3"})"},
      {R"({"type":"watch_token_created","token":{"id":"abc","label":"phone","scopes":[],"created_at":"2025-01-15T10:30:00Z"}})",
       "error: missing field `secret`"},
      {R"(["watch_token_created",["abc","l",[],"2025-01-15T10:30:00Z"]])",
       "error: invalid length 1, expected struct variant ServerMessage::WatchTokenCreated with 2 "
       "elements"},
      {R"({"type":"watch_token_list","tokens":[["abc","l",["read","write"],"2025-01-15T10:30:00Z"]]})",
       "error: unknown variant `write`, expected one of `read`, `act`, `message`, `terminal`"},
      {R"({"type":"watch_token_list","tokens":[["abc","l",[]]]})",
       "error: invalid length 3, expected struct WatchTokenInfo with 7 elements"},
      {R"({"type":"watch_token_list","tokens":[],"tokens":[]})", "error: duplicate field `tokens`"},
      {R"({"type":"watch_token_list","tokens":[{"id":"abc","label":"l","scopes":[],"created_at":null}]})",
       "error: invalid type: null, expected an RFC 3339 formatted date and time string"},
      // A claim's node id may be missing in the keyed form but not in the array form.
      {R"({"type":"node_claim","node_name":"n","endpoint_id":"e","account":"a","issued_at":-5,"signature":"s"})",
       R"({"type":"node_claim","node_id":null,"node_name":"n","endpoint_id":"e","account":"a","issued_at":-5,"signature":"s"})"},
      {R"(["node_claim",null,"n","e","a",1,"s"])",
       R"({"type":"node_claim","node_id":null,"node_name":"n","endpoint_id":"e","account":"a","issued_at":1,"signature":"s"})"},
      {R"(["node_claim","n","e","a",1,"s"])",
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      {R"(["node_claim",null,"n","e","a",1])",
       "error: invalid length 5, expected struct variant ServerMessage::NodeClaim with 6 elements"},
      {R"({"type":"node_claim","node_name":"n","endpoint_id":"e","account":"a","issued_at":9223372036854775808,"signature":"s"})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
  };
  // The claim cases show why the array form needs its leading null. Without it every element moves
  // up one place and the name "n" is read as the node id, which fails in the UUID parser. With the
  // null in place but the signature left out, the error is "invalid length 5", the place of the
  // signature. The last case is one above the largest signed 64-bit number and is refused as a
  // value, not wrapped to a negative one.
  expect_marked(read_and_write, kMarks, cases);
}

// Covers records in which nearly everything may be left out. Where each field has a default, even
// an empty array is a complete record, so preferences and the member configuration accept [] and
// come back with their empty lists or maps and a time of 0. One element is enough to set the first
// field: [true] for the cluster flags turns early_access on and leaves the rest alone.
TEST(ClusterMessages, PreferencesFlagsMembersControllersAndLeader) {
  // Keys of maps are sorted, but lists keep their order: inside k the list still begins with 1,
  // while its object changes from y, x to x, y. Repeated override keys keep the last value, so a
  // given as true and then false ends as false. Names are matched with their capitals, hence
  // "Node" is refused where "node" is known. A percent of 300 does not fit the 8-bit field, which
  // ends at 255. A remote state of null and one left out are written alike, without the key.
  const MessageCase cases[] = {
      // Preference values of any kind, held ordered by key at every depth.
      {R"({"type":"cluster_preferences","preferences":{"values":{"k":[1,{"y":null,"x":true}],"j":"v"}}})",
       R"({"type":"cluster_preferences","preferences":{"values":{"j":"v","k":[1,{"x":true,"y":null}]},"updated_at":0}})"},
      {R"({"type":"cluster_preferences","preferences":[]})",
       R"({"type":"cluster_preferences","preferences":{"values":{},"updated_at":0}})"},
      {R"({"type":"cluster_preferences","preferences":{},"preferences":{}})",
       "error: duplicate field `preferences`"},
      // A flag without remote state is written without the key.
      {R"({"type":"feature_flags","flags":[{"id":"x","enabled":true,"source":"cluster"},["y",false,"default",{"state":"rollout","percent":25}],["z",true,"remote",null]],"cluster":[true]})",
       R"({"type":"feature_flags","flags":[{"id":"x","enabled":true,"source":"cluster"},{"id":"y","enabled":false,"source":"default","remote":{"state":"rollout","percent":25}},{"id":"z","enabled":true,"source":"remote"}],"cluster":{"early_access":true,"overrides":{},"updated_at":0}})"},
      {R"({"type":"feature_flags","flags":[],"cluster":{"overrides":{"b":true,"a":true,"a":false}}})",
       R"({"type":"feature_flags","flags":[],"cluster":{"early_access":false,"overrides":{"a":false,"b":true},"updated_at":0}})"},
      {R"({"type":"feature_flags","flags":[{"id":"x","enabled":true,"source":"Node"}],"cluster":{}})",
       "error: unknown variant `Node`, expected one of `default`, `remote`, `early_access`, "
       "`cluster`, `node`"},
      {R"({"type":"feature_flags","flags":[{"id":"x","enabled":true,"source":"node","remote":{"state":"rollout","percent":300}}],"cluster":{}})",
       "error: invalid value: integer `300`, expected u8"},
      {R"({"type":"feature_flags","flags":[["x",false]],"cluster":{}})",
       "error: invalid length 2, expected struct ResolvedFeature with 4 elements"},
      {R"({"type":"feature_flags","flags":null,"cluster":{}})",
       "error: invalid type: null, expected a sequence"},
      {R"(["feature_flags",[]])",
       "error: invalid length 1, expected struct variant ServerMessage::FeatureFlags with 2 "
       "elements"},
      {R"({"type":"feature_flags","flags":[],"cluster":{"overrides":{"a":1}}})",
       "error: invalid type: integer `1`, expected a boolean"},
      // Members: two keys make a member; operating-system users are held ordered by key.
      {R"({"type":"members","config":{"members":[{"account_id":"a","display_name":"A"},["b","B","owner",null,{"y":["u"],"x":[]}]]}})",
       R"({"type":"members","config":{"members":[{"account_id":"a","display_name":"A","role":"member","os_users":{}},{"account_id":"b","display_name":"B","role":"owner","os_users":{"x":[],"y":["u"]}}],"updated_at":0}})"},
      {R"({"type":"members","config":[]})",
       R"({"type":"members","config":{"members":[],"updated_at":0}})"},
      {R"({"type":"members","config":{"members":[{"account_id":"a","display_name":"A","role":"admin"}]}})",
       "error: unknown variant `admin`, expected `member` or `owner`"},
      {R"({"type":"members","config":{"members":[["a"]]}})",
       "error: invalid length 1, expected struct ClusterMember with 6 elements"},
      {R"({"type":"members","config":{"members":null}})",
       "error: invalid type: null, expected a sequence"},
      // Controllers: none is not an empty list; without a zone there is no "zone" key.
      {R"({"type":"node_controllers","node_id":"$A","controllers":null})",
       R"({"type":"node_controllers","node_id":"$A","controllers":null})"},
      {R"({"type":"node_controllers","node_id":"$A","controllers":[],"zone":"$B"})",
       R"({"type":"node_controllers","node_id":"$A","controllers":[],"zone":"$B"})"},
      {R"(["node_controllers","$A",["$B"]])",
       R"({"type":"node_controllers","node_id":"$A","controllers":["$B"]})"},
      {R"(["node_controllers","$A"])",
       "error: invalid length 1, expected struct variant ServerMessage::NodeControllers with 3 "
       "elements"},
      {R"({"type":"leader_changed","term":7})",
       R"({"type":"leader_changed","leader_id":null,"leader_address":null,"term":7})"},
      {R"({"type":"leader_changed","leader_id":"$A"})", "error: missing field `term`"},
      {R"({"type":"leader_changed","term":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"(["leader_changed","$A","a:1"])",
       "error: invalid length 2, expected struct variant ServerMessage::LeaderChanged with 3 "
       "elements"},
  };
  // For controllers, null and [] are different answers and must both survive the round trip, so
  // neither may be folded into the other. In the array form the controllers element has to be
  // present, though it may be null in the keyed form; the zone after it may be left out. A change
  // of leader without a leader is a good message: its id and address are written as null, but the
  // term is required and cannot be negative.
  expect_marked(read_and_write, kMarks, cases);
}

// The diagnostic text is a second way of writing a message, beside the JSON that the other tests
// compare. The JSON has to carry a secret in full, as the token cases above show, because the
// receiver needs it. Hiding belongs to the diagnostic text alone, and a new secret field needs a
// case here as well as one for its JSON.
TEST(ClusterMessages, DiagnosticTextHidesSecrets) {
  // A hidden field keeps its name and shows whether it was set: the optional cluster token appears
  // as Some([redacted]), and would be None if absent, while the required secret of a watch token
  // is plain [redacted]. The neighbouring fields stay readable, among them the id and label of the
  // token. Strings are quoted here, times are not.
  const MessageCase cases[] = {
      {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"pairing":{"state":"none"},"identity":"i","cluster_token":"hunter2"})",
       "ClusterConfig { node_id: \"n\", peer_port: 1, peers: [], advertise_addresses: [], "
       "pairing: PairingStatus { state: None, kind: None, single_use: false, created_at: None, "
       "expires_at: None, locked_until: None }, identity: \"i\", default_pty_shell: None, "
       "cluster_token: Some([redacted]), commands: [], default_session_user: None, "
       "keyboard_shortcuts: {}, tunnel_enabled: false, tunnel_endpoint_id: None, "
       "tunnel_relay_url: None }"},
      {R"({"type":"watch_token_created","token":["abc","l",[],"2025-01-15T10:30:00Z"],"secret":"s3"})",
       "WatchTokenCreated { token: WatchTokenInfo { id: \"abc\", label: \"l\", scopes: [], "
       "created_at: 2025-01-15T10:30:00Z, last_used_at: None, expires_at: None, revoked_at: None "
       "}, secret: [redacted] }"},
  };
  // The whole text is compared, so a field that is added, moved or no longer hidden changes the
  // result and fails the case.
  expect_marked(read_and_diag, kMarks, cases);
}

// Covers the messages in the other direction, from client to node, which have their own set of
// types. The tag cluster_status exists in both: as a request it stands alone, while the answer
// tested above needs its cluster field. Optional fields that were not sent are written as null, so
// an update_cluster_config with nothing in it comes back with six nulls.
TEST(ClusterMessages, RequestsWrittenAsSent) {
  // Ids used as map keys are compared after parsing. As plain text BBBBBBBB would come before
  // aaaaaaaa, since capitals have the lower character codes; as ids the a key comes first, and the
  // other is written in small letters. Not every node_id is parsed, though: rename_node refuses
  // "n" because it wants a UUID, while remove_node takes the same "n" as it stands. Making the two
  // alike would change which messages are accepted.
  const MessageCase cases[] = {
      {R"({"type":"cluster_status"})", R"({"type":"cluster_status"})"},
      {R"({"type":"get_cluster_config","x":1})", R"({"type":"get_cluster_config"})"},
      {R"({"type":"update_cluster_config"})",
       R"({"type":"update_cluster_config","peers":null,"advertise_addresses":null,"default_pty_shell":null,"default_session_user":null,"keyboard_shortcuts":null,"tunnel_enabled":null})"},
      {R"({"type":"create_watch_token","label":"l","scopes":[]})",
       R"({"type":"create_watch_token","label":"l","scopes":[],"expires_at":null})"},
      // Node assignments in the order of their key ids; none is an empty object.
      {R"({"type":"set_trust_zones","zones":[],"nodes":{}})",
       R"({"type":"set_trust_zones","zones":[],"nodes":{}})"},
      {R"({"type":"set_trust_zones","zones":[["$A","home"]],"nodes":{"$B":"$A","$A":"$A"}})",
       R"({"type":"set_trust_zones","zones":[{"id":"$A","name":"home","controlled_by":[]}],"nodes":{"$A":"$A","$B":"$A"}})"},
      // Ordered as ids, not as the text they came in: capitals sort with their small letters.
      {R"({"type":"set_trust_zones","zones":[],"nodes":{"BBBBBBBB-1111-4111-8111-111111111111":"$A","aaaaaaaa-1111-4111-8111-111111111111":"$A"}})",
       R"({"type":"set_trust_zones","zones":[],"nodes":{"aaaaaaaa-1111-4111-8111-111111111111":"$A","bbbbbbbb-1111-4111-8111-111111111111":"$A"}})"},
      {R"({"type":"patch_cluster_preferences","set":{"z":1,"a":{"q":[]}},"unset":["k"]})",
       R"({"type":"patch_cluster_preferences","set":{"a":{"q":[]},"z":1},"unset":["k"]})"},
      {R"({"type":"set_cluster_feature_config","early_access":false,"overrides":{}})",
       R"({"type":"set_cluster_feature_config","early_access":false,"overrides":{}})"},
      // A peer known only by its addresses.
      {R"({"type":"init_cluster","cluster_token":"t","peer_nodes":[{"addresses":["p:1"]}],"members":[],"restart":false})",
       R"({"type":"init_cluster","cluster_token":"t","peer_nodes":[{"node_id":null,"name":null,"addresses":["p:1"],"identity":null,"identity_updated_at":null}],"members":[],"advertise_address":null,"peer_port":null,"display_name":null,"restart":false})"},
      {R"({"type":"adopt_node","remote_ip":"10.0.0.2","remote_port":9178,"credential":{"kind":"pairing_code","code":"c"}})",
       R"({"type":"adopt_node","remote_ip":"10.0.0.2","remote_port":9178,"credential":{"kind":"pairing_code","code":"c"},"expected_identity":null,"our_advertise_address":null,"display_name":null})"},
      {R"({"type":"save_member","member":{"account_id":"a","display_name":"A"}})",
       R"({"type":"save_member","member":{"account_id":"a","display_name":"A","role":"member","os_users":{}}})"},
      {R"({"type":"update_node_commands","node_id":"$A","commands":[{"name":"b","program":"make"}]})",
       R"({"type":"update_node_commands","node_id":"$A","commands":[{"name":"b","program":"make","args":[],"enabled":true}]})"},
      {R"({"type":"set_node_controllers"})",
       R"({"type":"set_node_controllers","node_id":null,"controllers":null})"},
      {R"({"type":"rename_node","node_id":"n","name":"x"})",
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      {R"({"type":"remove_node","node_id":"n"})", R"({"type":"remove_node","node_id":"n"})"},
      // The pairing secret request: its mode first, a missing lifetime as null.
      {R"({"type":"set_pairing_secret","request":{"mode":"clear","single_use":true}})",
       R"({"type":"set_pairing_secret","request":{"mode":"clear"}})"},
      {R"({"type":"set_pairing_secret","request":{"single_use":true,"mode":"generate"}})",
       R"({"type":"set_pairing_secret","request":{"mode":"generate","expires_in_secs":null,"single_use":true}})"},
      {R"({"type":"set_pairing_secret","request":{"single_use":false,"expires_in_secs":600,"secret":"","mode":"custom"}})",
       R"({"type":"set_pairing_secret","request":{"mode":"custom","secret":"","expires_in_secs":600,"single_use":false}})"},
      {R"({"type":"adopt_node","remote_ip":"h","remote_port":1,"credential":{"token":"t","kind":"token"},"display_name":"d"})",
       R"({"type":"adopt_node","remote_ip":"h","remote_port":1,"credential":{"kind":"token","token":"t"},"expected_identity":null,"our_advertise_address":null,"display_name":"d"})"},
  };
  // Requests are read by the client-side reader, so these cases cannot be passed to
  // read_and_write. For a pairing secret request the mode may stand anywhere in the input and is
  // written first. The mode also decides which keys count: clear drops a single_use that was sent
  // along, generate keeps it. An empty custom secret is read without complaint, so its length is
  // not a matter of the codec.
  expect_marked(read_and_write_client, kMarks, cases);
}

// Pairing secrets, adoption credentials and the cluster token travel in requests only; a
// request's diagnostic text, which may reach a log, never shows them.
TEST(ClusterMessages, RequestDiagnosticTextHidesCredentials) {
  // One case for each place where a request holds a credential: a custom pairing secret, both
  // kinds of adoption credential and the cluster token. The name of the variant stays visible,
  // PairingCode or Token, so a reader of the text can tell which kind was used without seeing its
  // value. The token of init_cluster is required and shows as [redacted], without the Some that
  // the optional one in ClusterConfig has.
  const MessageCase cases[] = {
      {R"({"type":"set_pairing_secret","request":{"mode":"custom","secret":"hunter2","single_use":true}})",
       "SetPairingSecret { request: Custom { secret: [redacted], expires_in_secs: None, "
       "single_use: true } }"},
      {R"({"type":"adopt_node","remote_ip":"h","remote_port":1,"credential":{"kind":"pairing_code","code":"123-456"}})",
       "AdoptNode { remote_ip: \"h\", remote_port: 1, "
       "credential: PairingCode { code: [redacted] }, expected_identity: None, "
       "our_advertise_address: None, display_name: None }"},
      {R"({"type":"adopt_node","remote_ip":"h","remote_port":1,"credential":{"kind":"token","token":"tok"}})",
       "AdoptNode { remote_ip: \"h\", remote_port: 1, credential: Token { token: [redacted] }, "
       "expected_identity: None, our_advertise_address: None, display_name: None }"},
      {R"({"type":"init_cluster","cluster_token":"ct","peer_nodes":[],"members":[],"restart":true})",
       "InitCluster { cluster_token: [redacted], peer_nodes: [], members: [], advertise_address: "
       "None, peer_port: None, display_name: None, restart: true }"},
  };
  // Uses the client-side reader with the diagnostic writer, the counterpart of read_and_diag
  // above. Each direction has its own message types, so hiding a field in one says nothing about
  // the other and both need their cases.
  expect_marked(read_and_diag_client, kMarks, cases);
}

// The variants with fields of the pairing enums, in object and array form: a lifetime left out
// is none, a required field after it still needs its element.
TEST(ClusterMessages, PairingEnumVariants) {
  // Here the enum is read alone, without a message around it. Places are counted after the tag.
  // For generate the lifetime is place 0 and may be missing, so a bare tag fails at place 1,
  // single_use. For custom the secret is place 0 and is required, so a bare tag fails with length
  // 0, and with the secret given the failure moves to place 2. Leaving out the lifetime does not
  // close the gap: in ["generate",true] the true is read as the lifetime and refused as a number.
  const MessageCase requests[] = {
      {R"(["generate",null,true])",
       R"({"mode":"generate","expires_in_secs":null,"single_use":true})"},
      {R"(["generate"])",
       "error: invalid length 1, expected struct variant PairingSecretRequest::Generate with 2 "
       "elements"},
      {R"(["generate",true])", "error: invalid type: boolean `true`, expected u64"},
      {R"({"mode":"generate","expires_in_secs":null})", "error: missing field `single_use`"},
      {R"({"mode":"generate","expires_in_secs":-1,"single_use":true})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"(["custom"])",
       "error: invalid length 0, expected struct variant PairingSecretRequest::Custom with 3 "
       "elements"},
      {R"(["custom","s"])",
       "error: invalid length 2, expected struct variant PairingSecretRequest::Custom with 3 "
       "elements"},
      {R"(["custom","",18446744073709551615,false])",
       R"({"mode":"custom","secret":"","expires_in_secs":18446744073709551615,"single_use":false})"},
      {R"({"single_use":true})", "error: missing field `mode`"},
      {R"({"mode":"rotate"})",
       "error: unknown variant `rotate`, expected one of `generate`, `custom`, `clear`"},
  };
  // The type is chosen by its name as text, so the name must match the one under which it is known
  // to the type table. The marks are passed as in the other tests, though none of these cases
  // contains one.
  expect_type_cases("PairingSecretRequest", kMarks, requests);
  // The locked variant has one field, a signed 64-bit time: -5 is kept, one above the largest
  // value is refused as a value, and 1.5 is refused as a type. The last case has an element too
  // many, and there the length is the number of elements given: 2 after the tag, where 1 is
  // expected.
  const MessageCase failures[] = {
      {R"(["locked",-5])", R"({"kind":"locked","until_ms":-5})"},
      {R"({"kind":"locked","until_ms":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"locked","until_ms":1.5})",
       "error: invalid type: floating point `1.5`, expected i64"},
      {R"(["locked",1,2])", "error: invalid length 2, expected 1 element in sequence"},
  };
  // Unlike an array that is too short, one that is too long is reported without the name of the
  // variant, and the expected text has to keep that difference.
  expect_type_cases("PairFailure", kMarks, failures);
}

}  // namespace
}  // namespace korvel::testing
