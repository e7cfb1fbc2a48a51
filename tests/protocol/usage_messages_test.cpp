/*
 * Sends usage messages as JSON through a read and a write and compares what comes out, either the
 * JSON written again or a text that starts with "error: ". Each test fills a table of input and
 * expected text and hands it, with the shared marks, to expect_marked, whose first argument picks
 * the road: out as text, out as a JSON value with sorted keys, or the road of client requests.
 * Marks stand in both columns. In the mark table "$ROW_OUT" comes before "$ROW", which begins the
 * same way, and "$N" comes last because the longer texts contain it.
 */
#include <string>
#include <string_view>
#include <utility>

#include "protocol/usage.h"
#include "tests/protocol/marked_cases.h"

namespace korvel::testing {
namespace {

// "$ROW" is the smallest usage row without its closing brace, "$ROW_OUT" that row written again
// (absent values as null), "$ACT" and "$ACT_OUT" the same for an hour of activity; "$UR" opens
// a usage_rows message up to its rows and "$UL" one up to its limits; "$N" is a node id.
constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$UR", R"({"type":"usage_rows","limits":[],"rows":)"},
    {"$UL", R"({"type":"usage_rows","rows":[],"limits":)"},
    {"$ROW_OUT",
     R"({"start":-1,"node_id":"$N","provider":"claude","model":"m","account":"a",)"
     R"("agent_account":"aa","cwd":"/w","project_id":null,"source":"agent","session_key":"k",)"
     R"("agent_id":null,"session_id":null,"label":null,"factory_card_id":null,)"
     R"("factory_role":null,"input_tokens":1,"cache_read_tokens":2,"cache_write_tokens":3,)"
     R"("cache_write_1h_tokens":4,"output_tokens":5,"turns":6,"max_prompt_tokens":7,)"
     R"("heavy_requests":8,"cost_micros":null,"cost_basis":"estimate"})"},
    {"$ROW",
     R"({"start":-1,"node_id":"$N","provider":"claude","model":"m","account":"a",)"
     R"("agent_account":"aa","cwd":"/w","source":"chat","session_key":"k","input_tokens":1,)"
     R"("cache_read_tokens":2,"cache_write_tokens":3,"cache_write_1h_tokens":4,)"
     R"("output_tokens":5,"turns":6,"max_prompt_tokens":7,"heavy_requests":8)"},
    {"$ACT_OUT", R"({"hour":3,"node_id":"$N","provider":"codex","model":"m","account":"a",)"
                 R"("agent_account":"aa","project_id":null,"source":"team","input_tokens":1,)"
                 R"("cache_read_tokens":2,"cache_write_tokens":3,"output_tokens":4,"turns":5,)"
                 R"("cost_micros":null})"},
    {"$ACT", R"({"hour":3,"node_id":"$N","provider":"codex","model":"m","account":"a",)"
             R"("agent_account":"aa","source":"team","input_tokens":1,"cache_read_tokens":2,)"
             R"("cache_write_tokens":3,"output_tokens":4)"},
    {"$N", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
};

// The outer fields of the server messages, in object and in array form. Rows, activity and limits
// stay empty here; the next tests fill them.
TEST(UsageMessages, Messages) {
  // In array form the type comes first and the fields follow in declared order. The length in an
  // error leaves the type out: ["usage_error"] has length 0. The expected 2 elements count
  // request_id too, yet ["usage_error","m"] is read, since its missing tail holds no required
  // field. A null request_id is the same as none and is not written. With several required fields
  // missing, as in a bare usage_stats, the first declared one, rows, is named.
  const MessageCase cases[] = {
      {R"({"type":"usage_stats","rows":[],"activity":[],"limits":[],"missing_nodes":[],"request_id":"r"})",
       R"({"type":"usage_stats","rows":[],"activity":[],"limits":[],"missing_nodes":[],"request_id":"r"})"},
      {R"({"type":"usage_stats","rows":[],"activity":[],"limits":[],"request_id":"r"})",
       "error: missing field `missing_nodes`"},
      {R"({"type":"usage_stats"})", "error: missing field `rows`"},
      {R"({"type":"usage_stats","rows":[],"activity":[],"limits":[],"missing_nodes":["node-a"],"request_id":"r"})",
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      {R"(["usage_stats",[],[],[],["$N"],"r"])",
       R"({"type":"usage_stats","rows":[],"activity":[],"limits":[],"missing_nodes":["$N"],"request_id":"r"})"},
      {R"({"type":"usage_error","message":"m"})", R"({"type":"usage_error","message":"m"})"},
      {R"({"type":"usage_error","message":"m","request_id":null})",
       R"({"type":"usage_error","message":"m"})"},
      {R"({"type":"usage_error","request_id":"r"})", "error: missing field `message`"},
      {R"(["usage_error","m"])", R"({"type":"usage_error","message":"m"})"},
      {R"(["usage_error"])",
       "error: invalid length 0, expected struct variant ServerMessage::UsageError with 2 "
       "elements"},
      {R"(["usage_rows",[]])",
       "error: invalid length 1, expected struct variant ServerMessage::UsageRows with 2 elements"},
      {R"({"type":"usage_rows","rows":"x","limits":[]})",
       "error: invalid type: string \"x\", expected a sequence"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

// Cases built on "$ROW" or "$ACT" add their own keys and closing brace, because those marks leave
// the object open.
TEST(UsageMessages, RowsAndActivity) {
  // A row in array form has 25 places, with cost_micros and then the required cost_basis at the
  // end, so 24 elements leave the basis out and fail. 9223372036854775808 is one more than the
  // largest i64 and is refused for start, while the counters are u64 and refuse -1. "chat_id" is a
  // second name of agent_id: given both, in either order, the row is refused as having the field
  // twice.
  const MessageCase cases[] = {
      // "chat" is read as the agent; every absent value is written as null.
      {R"($UR[$ROW,"cost_basis":"estimate"}]})",
       R"({"type":"usage_rows","rows":[$ROW_OUT],"limits":[]})"},
      {R"($UR[$ROW,"cost_basis":"estimate","project_id":null,"chat_id":null,"label":null,"cost_micros":null}]})",
       R"({"type":"usage_rows","rows":[$ROW_OUT],"limits":[]})"},
      {R"($UR[$ROW}]})", "error: missing field `cost_basis`"},
      {R"($UR[$ROW,"cost_basis":"charged","chat_id":"$N","factory_role":"reviewer","cost_micros":1500}]})",
       R"({"type":"usage_rows","rows":[{"start":-1,"node_id":"$N","provider":"claude","model":"m","account":"a","agent_account":"aa","cwd":"/w","project_id":null,"source":"agent","session_key":"k","agent_id":"$N","session_id":null,"label":null,"factory_card_id":null,"factory_role":"reviewer","input_tokens":1,"cache_read_tokens":2,"cache_write_tokens":3,"cache_write_1h_tokens":4,"output_tokens":5,"turns":6,"max_prompt_tokens":7,"heavy_requests":8,"cost_micros":1500,"cost_basis":"charged"}],"limits":[]})"},
      {R"($UR[$ROW,"cost_basis":"estimate","agent_id":"$N","chat_id":"$N"}]})",
       "error: duplicate field `agent_id`"},
      {R"($UR[$ROW,"cost_basis":"estimate","chat_id":"$N","agent_id":"$N"}]})",
       "error: duplicate field `agent_id`"},
      {R"($UR[[0,"$N","claude","m","a","aa","/w",null,"task","k",null,null,null,null,null,-1,2,3,4,5,6,7,8,null,"charged"]]})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"($UR[$ROW,"cost_basis":"estimate","cost_micros":1.5}]})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"($UR[[9223372036854775808,"$N","claude","m","a","aa","/w",null,"task","k",null,null,null,null,null,1,2,3,4,5,6,7,8,null,"charged"]]})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"($UR[[0,"$N","claude","m","a","aa","/w",null,"Agent","k",null,null,null,null,null,1,2,3,4,5,6,7,8,null,"charged"]]})",
       "error: unknown variant `Agent`, expected one of `agent`, `chat`, `task`, `factory`, "
       "`team`, `terminal`"},
      {R"($UR[[-1,"$N","claude","m","a","aa","/w",null,"task","k",null,null,null,null,null,1,2,3,4,5,6,7,8,null]]})",
       "error: invalid length 24, expected struct UsageRow with 25 elements"},
      {R"($UR[[0,"$N","codex","m","a","aa","/w","$N","terminal","k","$N","$N","l","$N","employee",1,2,3,4,5,6,7,8,9,"charged"]]})",
       R"({"type":"usage_rows","rows":[{"start":0,"node_id":"$N","provider":"codex","model":"m","account":"a","agent_account":"aa","cwd":"/w","project_id":"$N","source":"terminal","session_key":"k","agent_id":"$N","session_id":"$N","label":"l","factory_card_id":"$N","factory_role":"employee","input_tokens":1,"cache_read_tokens":2,"cache_write_tokens":3,"cache_write_1h_tokens":4,"output_tokens":5,"turns":6,"max_prompt_tokens":7,"heavy_requests":8,"cost_micros":9,"cost_basis":"charged"}],"limits":[]})"},
      {R"({"type":"usage_stats","rows":[],"activity":[$ACT,"turns":5,"cwd":"/x"}],"limits":[],"missing_nodes":[],"request_id":"r"})",
       R"({"type":"usage_stats","rows":[],"activity":[$ACT_OUT],"limits":[],"missing_nodes":[],"request_id":"r"})"},
      {R"({"type":"usage_stats","rows":[],"activity":[$ACT,"cost_micros":null}],"limits":[],"missing_nodes":[],"request_id":"r"})",
       "error: missing field `turns`"},
  };
  // The last two cases are for activity: the unknown key "cwd" is dropped from an hour, and turns
  // is required although cost_micros may be null or missing.
  expect_marked(read_and_write, kMarks, cases);
}

TEST(UsageMessages, Limits) {
  // used_percent is an f64: the integer 80 is taken and written as 80.0, but the string "80" is
  // refused. seen_at is an i64 and refuses 1.5. An object may leave resets_at out, whereas in
  // array form null must hold its place, because the required seen_at comes after it:
  // ["weekly",1,null] has three of four elements and fails. Both forms can stand side by side in
  // one list, as the first case shows.
  const MessageCase cases[] = {
      {R"($UL[{"node_id":"$N","provider":"claude","agent_account":"a","windows":[{"window":"five_hour","used_percent":80,"seen_at":5},["weekly",12.5,null,6]]}]})",
       R"({"type":"usage_rows","rows":[],"limits":[{"node_id":"$N","provider":"claude","agent_account":"a","windows":[{"window":"five_hour","used_percent":80.0,"resets_at":null,"seen_at":5},{"window":"weekly","used_percent":12.5,"resets_at":null,"seen_at":6}]}]})"},
      {R"($UL[{"node_id":"$N","provider":"claude","agent_account":"a","windows":[{"window":"weekly","used_percent":"80","seen_at":1}]}]})",
       "error: invalid type: string \"80\", expected f64"},
      {R"($UL[{"node_id":"$N","provider":"claude","agent_account":"a","windows":[{"window":"weekly","used_percent":1}]}]})",
       "error: missing field `seen_at`"},
      {R"($UL[{"node_id":"$N","provider":"claude","agent_account":"a","windows":[{"window":"weekly","used_percent":1,"seen_at":1.5}]}]})",
       "error: invalid type: floating point `1.5`, expected i64"},
      {R"($UL[{"node_id":"$N","provider":"claude","agent_account":"a","windows":[{"window":"daily","used_percent":1,"seen_at":1}]}]})",
       "error: unknown variant `daily`, expected `five_hour` or `weekly`"},
      {R"($UL[{"node_id":"$N","provider":"claude","agent_account":"a","windows":[{"seen_at":1}]}]})",
       "error: missing field `window`"},
      {R"($UL[{"node_id":"$N","provider":"claude","agent_account":"a"}]})",
       "error: missing field `windows`"},
      {R"($UL[{"node_id":"$N","provider":"claude","agent_account":"a","windows":{}}]})",
       "error: invalid type: map, expected a sequence"},
      {R"($UL[{"node_id":"$N","provider":"copilot","agent_account":"a","windows":[]}]})",
       "error: unknown variant `copilot`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {R"($UL[{"node_id":"$N","provider":"claude","agent_account":"a","windows":[["weekly",1,null]]}]})",
       "error: invalid length 3, expected struct UsageLimitWindow with 4 elements"},
  };
  // An error names two known variants with "or" and a longer list with "one of", so adding a
  // variant to either enum changes the expected texts here.
  expect_marked(read_and_write, kMarks, cases);
}

TEST(UsageMessages, HandedOnAsJsonValues) {
  // Keys come out in byte order at both levels, not in declared order: "cache_write_1h_tokens"
  // stands before "cache_write_tokens" because "1" sorts before "t". Unset optional fields of a
  // row are still there as null, while an unset request_id is left out, as it is in text.
  const MessageCase cases[] = {
      {R"($UR[$ROW,"cost_basis":"estimate"}]})",
       R"({"limits":[],"rows":[{"account":"a","agent_account":"aa","agent_id":null,"cache_read_tokens":2,"cache_write_1h_tokens":4,"cache_write_tokens":3,"cost_basis":"estimate","cost_micros":null,"cwd":"/w","factory_card_id":null,"factory_role":null,"heavy_requests":8,"input_tokens":1,"label":null,"max_prompt_tokens":7,"model":"m","node_id":"$N","output_tokens":5,"project_id":null,"provider":"claude","session_id":null,"session_key":"k","source":"agent","start":-1,"turns":6}],"type":"usage_rows"})"},
      {R"({"type":"usage_error","message":"m"})", R"({"message":"m","type":"usage_error"})"},
  };
  expect_marked(read_and_write_value, kMarks, cases);
}

TEST(UsageMessages, RequestsWrittenAsSent) {
  // The keys may arrive in another order and leave in declared order. -9223372036854775808 is the
  // smallest i64 and comes back unchanged. A granularity may also be given as an object with one
  // key and null, {"day":null}, and is written as the plain text "day".
  const MessageCase cases[] = {
      {R"({"type":"get_usage_stats","request_id":"r","granularity":"five_minutes","to":-1,"from":-9223372036854775808})",
       R"({"type":"get_usage_stats","from":-9223372036854775808,"to":-1,"granularity":"five_minutes","request_id":"r"})"},
      {R"({"type":"collect_usage","from":0,"to":1,"granularity":{"day":null}})",
       R"({"type":"collect_usage","from":0,"to":1,"granularity":"day"})"},
      {R"({"type":"collect_usage","from":0,"to":1,"granularity":"weekly"})",
       "error: unknown variant `weekly`, expected one of `minute`, `five_minutes`, "
       "`fifteen_minutes`, `hour`, `day`"},
  };
  expect_marked(read_and_write_client, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
