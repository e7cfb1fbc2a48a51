// Git, worktree and agent event messages, with the git records they carry.
#include "protocol/git_records.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$P", "$T", "$U": ids of a project, a team and a run.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$P", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$U", "5a0c8e3b-6d2f-4e11-9a7b-3c4d5e6f7a8b"},
};

// Each case is read from text and written back, and the expected text is either the written form
// or the error. Where a case breaks several rules at once, the expected error also fixes which of
// them is reported.
TEST(GitMessages, StatusAndDiff) {
  // The two counts show how a default differs from an optional value: "ahead" may be left out and
  // becomes 0, but null is refused, while a null "upstream" reads as absent and is not written.
  // The range is that of u32, so 4294967295 passes and both 4294967296 and -1 fail.
  const MessageCase cases[] = {
      // Only the required keys: no repo, branch or upstream, ahead and behind 0 (written),
      // "ignored" empty (left out).
      {R"({"type":"git_status_result","project_id":"$P","is_repo":false,"staged":[],"unstaged":[],"untracked":[]})",
       R"({"type":"git_status_result","project_id":"$P","is_repo":false,"ahead":0,"behind":0,)"
       R"("staged":[],"unstaged":[],"untracked":[]})"},
      // A change of four elements is one too many; of three or two it reads.
      {R"({"type":"git_status_result","project_id":"$P","repo":"sub","is_repo":true,"branch":"main","upstream":null,)"
       R"("ahead":4294967295,"behind":1,"staged":[{"path":"a","status":"M"},["b","R","old",1]],)"
       R"("unstaged":[["c","D"]],"untracked":["u"],"ignored":["i"]})",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"git_status_result","project_id":"$P","repo":"sub","is_repo":true,"branch":"main","upstream":null,)"
       R"("ahead":4294967295,"behind":1,"staged":[{"path":"a","status":"M","old_path":null},["b","R","old"]],)"
       R"("unstaged":[["c","D"]],"untracked":["u"],"ignored":["i"]})",
       R"({"type":"git_status_result","project_id":"$P","repo":"sub","is_repo":true,"branch":"main",)"
       R"("ahead":4294967295,"behind":1,"staged":[{"path":"a","status":"M"},{"path":"b","status":"R","old_path":"old"}],)"
       R"("unstaged":[{"path":"c","status":"D"}],"untracked":["u"],"ignored":["i"]})"},
      {R"({"type":"git_status_result","project_id":"$P","is_repo":true,"ahead":4294967296,"staged":[],"unstaged":[],"untracked":[]})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"git_status_result","project_id":"$P","is_repo":true,"behind":-1,"staged":[],"unstaged":[],"untracked":[]})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"git_status_result","project_id":"$P","is_repo":true,"ahead":null,"staged":[],"unstaged":[],"untracked":[]})",
       "error: invalid type: null, expected u32"},
      {R"({"type":"git_status_result","project_id":"$P","is_repo":true,"staged":[],"unstaged":[],"ignored":[]})",
       "error: missing field `untracked`"},
      {R"({"type":"git_status_result","project_id":"$P","is_repo":true,"staged":[],"unstaged":[],"untracked":[],"ignored":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"git_status_result","project_id":"$P","is_repo":true,"staged":[["a"]],"unstaged":[],"untracked":[]})",
       "error: invalid length 1, expected struct GitChange with 3 elements"},
      // The array form: only "ignored" may be left off.
      {R"(["git_status_result","$P",null,true,null,null,0,0,[],[],[]])",
       R"({"type":"git_status_result","project_id":"$P","is_repo":true,"ahead":0,"behind":0,)"
       R"("staged":[],"unstaged":[],"untracked":[]})"},
      {R"(["git_status_result","$P",null,true])",
       "error: invalid length 7, expected struct variant ServerMessage::GitStatusResult with 11 "
       "elements"},
      {R"(["git_status_result","$P"])",
       "error: invalid length 2, expected struct variant ServerMessage::GitStatusResult with 11 "
       "elements"},
      {R"({"type":"git_diff_result","project_id":"$P","path":"a","staged":false,"patch":""})",
       R"({"type":"git_diff_result","project_id":"$P","path":"a","staged":false,"patch":""})"},
      {R"({"type":"git_diff_result","project_id":"$P","path":"a","staged":"yes","patch":""})",
       R"(error: invalid type: string "yes", expected a boolean)"},
      {R"(["git_diff_result","$P",null,"a"])",
       "error: invalid length 3, expected struct variant ServerMessage::GitDiffResult with 5 "
       "elements"},
      {R"(["git_diff_result","$P"])",
       "error: invalid length 2, expected struct variant ServerMessage::GitDiffResult with 5 "
       "elements"},
  };
  // The length in a short-array error is the position of the first field that is missing and has
  // no default, not the number of elements given. With "$P", null, true the next position is 3,
  // but branch, upstream, ahead and behind (3 to 6) have defaults, so reading stops at "staged":
  // 7. With "$P" alone the repo is passed over and "is_repo" at 2 stops it. The tag is not
  // counted.
  expect_marked(read_and_write, kMarks, cases);
}

// These replies share their first fields, the project and an optional repo. A repo that is null or
// absent is not written back, in the array form as in the object form.
TEST(GitMessages, ActionRepliesAndErrors) {
  // An action name has two spellings: a plain string, or a map whose one key is the name and whose
  // value is empty. So {"cherry_pick":{}} reads and is written back as the string, {"commit":1}
  // fails on its value, an empty map fails for want of a key, and a number is neither string nor
  // map.
  const MessageCase cases[] = {
      {R"({"type":"git_error","project_id":"$P","repo":null,"message":"m"})",
       R"({"type":"git_error","project_id":"$P","message":"m"})"},
      {R"({"type":"git_error","project_id":"$P"})", "error: missing field `message`"},
      {R"(["git_error","$P",null,"m"])", R"({"type":"git_error","project_id":"$P","message":"m"})"},
      {R"(["git_error","$P"])",
       "error: invalid length 2, expected struct variant ServerMessage::GitError with 3 elements"},
      {R"(["git_error"])",
       "error: invalid length 0, expected struct variant ServerMessage::GitError with 3 elements"},
      {R"(["git_error","$P",null,"m",1])",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"git_action_result","project_id":"$P","repo":"r","action":{"cherry_pick":{}},"message":"ok"})",
       R"({"type":"git_action_result","project_id":"$P","repo":"r","action":"cherry_pick","message":"ok"})"},
      {R"({"type":"git_action_result","project_id":"$P","action":"Commit","message":"m"})",
       "error: unknown variant `Commit`, expected one of `commit`, `push`, `pull`, `stage`, "
       "`unstage`, "
       "`checkout`, `branch`, `tag`, `cherry_pick`, `revert`, `reset`, `merge`, `rebase`, `fetch`, "
       "`reword`, `abort`"},
      {R"({"type":"git_action_error","project_id":"$P","action":{"commit":1},"message":"m"})",
       "error: invalid type: integer `1`, expected unit"},
      {R"({"type":"git_action_error","project_id":"$P","action":{},"message":"m"})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"git_action_error","project_id":"$P","action":3,"message":"m"})",
       "error: invalid type: integer `3`, expected string or map"},
      {R"(["git_action_error","$P"])",
       "error: invalid length 2, expected struct variant ServerMessage::GitActionError with 4 "
       "elements"},
  };
  // In the array cases too many elements are reported differently from too few: four elements for
  // "git_error" give the number found and the number expected, without the name of the variant.
  expect_marked(read_and_write, kMarks, cases);
}

// Here the replies nest whole git records, and these may be arrays inside an object message or
// objects beside arrays in one list. The writer turns each of them into an object.
TEST(GitMessages, HistoryReplies) {
  // Two similar flags follow different rules: "truncated" falls back to false, "has_more" must be
  // given. The first commit has six elements and no refs, which become []; times may be negative,
  // as -1 and -2 show. A repo list holding one empty string is not an empty list and keeps its
  // element.
  const MessageCase cases[] = {
      {R"({"type":"git_repos_result","request_id":"r","project_id":"$P","repos":[""]})",
       R"({"type":"git_repos_result","request_id":"r","project_id":"$P","repos":[""],"truncated":false})"},
      {R"({"type":"git_repos_result","request_id":"r","project_id":"$P","repos":[],"truncated":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"git_log_result","request_id":"r","project_id":"$P","commits":[]})",
       "error: missing field `has_more`"},
      {R"({"type":"git_log_result","request_id":"r","project_id":"$P","has_more":true,"commits":[)"
       R"(["abc",[],"A","a@x",-1,"s"],{"hash":"def","parents":["abc"],"author_name":"B","author_email":"b@x",)"
       R"("author_time":7,"subject":"t","refs":[{"name":"main","kind":"local"},["v1","tag"]]}]})",
       R"({"type":"git_log_result","request_id":"r","project_id":"$P","commits":[)"
       R"({"hash":"abc","parents":[],"author_name":"A","author_email":"a@x","author_time":-1,"subject":"s","refs":[]},)"
       R"({"hash":"def","parents":["abc"],"author_name":"B","author_email":"b@x","author_time":7,"subject":"t",)"
       R"("refs":[{"name":"main","kind":"local"},{"name":"v1","kind":"tag"}]}],"has_more":true})"},
      {R"({"type":"git_refs_result","request_id":"r","project_id":"$P","snapshot":{"is_repo":false}})",
       R"({"type":"git_refs_result","request_id":"r","project_id":"$P","snapshot":{"is_repo":false,"refs":[],"remotes":[]}})"},
      {R"({"type":"git_refs_result","request_id":"r","project_id":"$P","snapshot":{}})",
       "error: missing field `is_repo`"},
      {R"({"type":"git_commit_diff_result","request_id":"r","project_id":"$P","hash":"h","patch":"p"})",
       R"({"type":"git_commit_diff_result","request_id":"r","project_id":"$P","hash":"h","patch":"p"})"},
      {R"(["git_commit_diff_result","r","$P","h"])",
       "error: invalid length 4, expected struct variant ServerMessage::GitCommitDiffResult with 5 "
       "elements"},
      {R"({"type":"git_commit_details_result","request_id":"r","project_id":"$P","details":)"
       R"(["h",["p"],"A","a@x",1,"C","c@x",-2,"msg"]})",
       R"({"type":"git_commit_details_result","request_id":"r","project_id":"$P","details":{"hash":"h",)"
       R"("parents":["p"],"author_name":"A","author_email":"a@x","author_time":1,"committer_name":"C",)"
       R"("committer_email":"c@x","committer_time":-2,"message":"msg","files":[]}})"},
      {R"({"type":"git_history_error","request_id":"r","project_id":"$P","message":"m"})",
       R"({"type":"git_history_error","request_id":"r","project_id":"$P","message":"m"})"},
  };
  // For the short "git_commit_diff_result", three elements after the tag fill positions 0 to 2.
  // Position 3 may be absent and the patch at 4 may not, hence length 4 for three elements. The
  // commit details leave off their last field, the files, and get [].
  expect_marked(read_and_write, kMarks, cases);
}

// In this file "$T" is a team id, so the times are spelled out in the cases.
TEST(GitMessages, WorktreeReplies) {
  // A time with an offset is turned into UTC on writing: 10:30 at +01:00 becomes 09:30Z. A change
  // that kept the offset would still name the same moment but fail here. "team_id" is written as
  // null when absent, unlike the repo of the other git messages, which is left out.
  const MessageCase cases[] = {
      {R"({"type":"worktree_created","worktree":{"path":"/w","project_id":"$P","branch":"b","base_sha":"1",)"
       R"("head_sha":"2","dirty":false,"created_at":"2025-01-15T10:30:00+01:00"}})",
       R"({"type":"worktree_created","worktree":{"path":"/w","project_id":"$P","branch":"b","base_sha":"1",)"
       R"("head_sha":"2","dirty":false,"team_id":null,"created_at":"2025-01-15T09:30:00Z"}})"},
      {R"(["worktree_list","$P",[["/w","$P","b","1","2",true,"$T","2025-01-15T10:30:00Z"]]])",
       R"({"type":"worktree_list","project_id":"$P","worktrees":[{"path":"/w","project_id":"$P","branch":"b",)"
       R"("base_sha":"1","head_sha":"2","dirty":true,"team_id":"$T","created_at":"2025-01-15T10:30:00Z"}]})"},
      {R"({"type":"worktree_list","project_id":"$P","worktrees":[]})",
       R"({"type":"worktree_list","project_id":"$P","worktrees":[]})"},
      {R"({"type":"worktree_list","project_id":"$P","worktrees":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"worktree_created"})", "error: missing field `worktree`"},
      {R"(["worktree_created"])",
       "error: invalid length 0, expected struct variant ServerMessage::WorktreeCreated with 1 "
       "element"},
      {R"({"type":"worktree_created","worktree":["/w","$P","b","1","2",true]})",
       "error: invalid length 7, expected struct WorktreeInfo with 8 elements"},
      {R"({"type":"worktree_created","worktree":{"path":"/w","project_id":"$P","branch":"b","base_sha":"1",)"
       R"("head_sha":"2","created_at":"2025-01-15T10:30:00Z"}})",
       "error: missing field `dirty`"},
      {R"({"type":"worktree_removed","project_id":"$P","path":"/w","force":true})",
       R"({"type":"worktree_removed","project_id":"$P","path":"/w"})"},
      {R"({"type":"worktree_error","project_id":"$P","message":null})",
       "error: invalid type: null, expected a string"},
  };
  // The short worktree inside "worktree_created" reports its own length, 7 for six elements,
  // because the team at position 6 is passed over. The error names WorktreeInfo and not the
  // message around it. An unknown key such as "force" in the reply to a removal is dropped.
  expect_marked(read_and_write, kMarks, cases);
}

// An event is a tagged object nested in a tagged message. Both use the key "type", so each level
// has to read its own tag and leave the other alone.
TEST(GitMessages, AgentEvents) {
  // A tag may also be a position: counting from 0, text_delta is 3 and the last, error, is 7, so 8
  // is out of range. Inserting an event anywhere but at the end would shift these numbers. "raw"
  // takes JSON of whatever shape and returns it unchanged, an empty object included.
  const MessageCase cases[] = {
      // The outer "type" names the message, the inner one the event, wherever it stands.
      {R"({"type":"agent_event","run_id":"$U","event":{"text":"hi","type":"text_delta","extra":1}})",
       R"({"type":"agent_event","run_id":"$U","event":{"type":"text_delta","text":"hi"}})"},
      {R"(["agent_event","$U",{"type":3,"text":"hi"}])",
       R"({"type":"agent_event","run_id":"$U","event":{"type":"text_delta","text":"hi"}})"},
      {R"({"type":"agent_event","run_id":"$U","event":["init"]})",
       R"({"type":"agent_event","run_id":"$U","event":{"type":"init","session_id":null,"model":null}})"},
      {R"({"type":"agent_event","run_id":"$U","event":{"type":"result","success":false,"raw":[1,"a",{"b":null}]}})",
       R"({"type":"agent_event","run_id":"$U","event":{"type":"result","success":false,"summary":"",)"
       R"("raw":[1,"a",{"b":null}]}})"},
      {R"({"type":"agent_event","run_id":"$U","event":{"type":"result","success":true,"raw":{}}})",
       R"({"type":"agent_event","run_id":"$U","event":{"type":"result","success":true,"summary":"","raw":{}}})"},
      {R"({"type":"agent_event","run_id":"$U","event":{"type":"tool_call_started","id":"t1","name":"read"}})",
       R"({"type":"agent_event","run_id":"$U","event":{"type":"tool_call_started","id":"t1","name":"read",)"
       R"("input_summary":""}})"},
      {R"({"type":"agent_event","run_id":"$U","event":{"text":"hi"}})",
       "error: missing field `type`"},
      {R"({"type":"agent_event","run_id":"$U","event":{"type":"tool_call"}})",
       "error: unknown variant `tool_call`, expected one of `init`, `tool_call_started`, "
       "`tool_call_finished`, `text_delta`, `reasoning`, `stderr`, `result`, `error`"},
      {R"({"type":"agent_event","run_id":"$U","event":{"type":8}})",
       "error: invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {R"({"type":"agent_event","run_id":"$U","event":"init"})",
       R"(error: invalid type: string "init", expected internally tagged enum AgentEvent)"},
      {R"({"type":"agent_event","event":{"type":"init"}})", "error: missing field `run_id`"},
      {R"({"type":"agent_event","run_id":"$U","event":{"type":"init","model":null,"model":"m"}})",
       "error: duplicate field `model`"},
      {R"({"type":"agent_event","run_id":"$U","event":{"type":"tool_call_finished","id":"t1","ok":"true"}})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {R"({"type":"agent_event","run_id":"$U","event":{"type":"result","summary":"done"}})",
       "error: missing field `success`"},
      {R"({"type":"agent_event","run_id":"$U","event":["tool_call_finished","t1"]})",
       "error: invalid length 1, expected struct variant AgentEvent::ToolCallFinished with 2 "
       "elements"},
      {R"({"type":"agent_event","run_id":"$U","event":["text_delta","a","b"]})",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"agent_event","run_id":"$U","event":["init","s","m","x"]})",
       "error: invalid length 3, expected 2 elements in sequence"},
  };
  // The array form of an event counts its fields without the tag: "t1" alone is length 1 of the 2
  // that "tool_call_finished" needs. ["init"] is complete because both of its fields may be
  // absent, and they are written as null; the bare string "init" is no event. A repeated "model"
  // fails even though its first value was null.
  expect_marked(read_and_write, kMarks, cases);
}

// The records are read here by themselves, without a message around them, so an error comes
// straight from the record under test.
TEST(GitMessages, RefsAndCommitRecords) {
  // One element, true, is a whole snapshot: the lists become [] and the head, its hash and the
  // operation in progress are left out. A ref of three elements gets 0 for both counts, and these
  // are written, whereas a null upstream is not. 2.0 is refused for a count although it is a whole
  // number, since the form of the number matters and not its value.
  const MessageCase refs[] = {
      {R"({"is_repo":true,"head":"main","head_hash":"h","in_progress":"cherry_pick","refs":[)"
       R"(["main","local","h"],{"name":"origin/main","kind":"remote","hash":"h","upstream":null,"ahead":2}],)"
       R"("remotes":[["origin","git@x"]]})",
       R"({"is_repo":true,"head":"main","head_hash":"h","refs":[{"name":"main","kind":"local","hash":"h",)"
       R"("ahead":0,"behind":0},{"name":"origin/main","kind":"remote","hash":"h","ahead":2,"behind":0}],)"
       R"("remotes":[{"name":"origin","url":"git@x"}],"in_progress":"cherry_pick"})"},
      {"[true]", R"({"is_repo":true,"refs":[],"remotes":[]})"},
      {R"({"is_repo":"true"})", R"(error: invalid type: string "true", expected a boolean)"},
      {R"({"is_repo":true,"in_progress":"bisect"})",
       "error: unknown variant `bisect`, expected one of `merge`, `rebase`, `cherry_pick`, "
       "`revert`"},
      {R"({"is_repo":true,"refs":[{"name":"x","kind":"branch","hash":"h"}]})",
       "error: unknown variant `branch`, expected one of `head`, `local`, `remote`, `tag`"},
      {R"({"is_repo":true,"refs":[{"name":"x","kind":"head","hash":"h","ahead":2.0}]})",
       "error: invalid type: floating point `2.0`, expected u32"},
  };
  expect_type_cases("GitRefsSnapshot", kMarks, refs);
  // The parents at position 1 have a default, so ["h"] stops at the author's name: length 2. Five
  // elements stop at the subject, position 5, and eight are one more than the record has.
  // 9223372036854775808 is 2 to the power of 63, one above the largest i64.
  const MessageCase commits[] = {
      {R"(["h"])", "error: invalid length 2, expected struct GitLogCommit with 7 elements"},
      {R"(["h",[],"A","a","1"])", R"(error: invalid type: string "1", expected i64)"},
      {R"(["h",[],"A","a",1])",
       "error: invalid length 5, expected struct GitLogCommit with 7 elements"},
      {R"(["h",[],"A","a",1,"s",[],1])",
       "error: invalid length 8, expected 7 elements in sequence"},
      {R"({"hash":"h","author_name":"A","author_email":"a","subject":"s"})",
       "error: missing field `author_time`"},
      {R"({"hash":"h","author_name":"A","author_email":"a","author_time":9223372036854775808,"subject":"s"})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
  };
  expect_type_cases("GitLogCommit", kMarks, commits);
  // The same parents default gives length 2 for ["h"], and eight elements lack the message at
  // position 8. The repeated "parents" is reported although several required fields are missing as
  // well: repeats are found while the keys are read, gaps at the end.
  const MessageCase details[] = {
      {R"(["h"])", "error: invalid length 2, expected struct GitCommitDetails with 10 elements"},
      {R"(["h",[],"A","a",1,"C","c",2])",
       "error: invalid length 8, expected struct GitCommitDetails with 10 elements"},
      {R"({"hash":"h","author_name":"A","author_email":"a","author_time":1,"committer_name":"C",)"
       R"("committer_email":"c","message":"m"})",
       "error: missing field `committer_time`"},
      {R"({"hash":"h","parents":[],"parents":[],"author_name":"A"})",
       "error: duplicate field `parents`"},
      {R"(["h",[],"A","a",1,"C","c",2,"m",[{"path":"p","status":"A"}],0])",
       "error: invalid length 11, expected 10 elements in sequence"},
  };
  expect_type_cases("GitCommitDetails", kMarks, details);
}

// The tag is "op" here, and the fields after it depend on the operation. Both the object and the
// array form are accepted, and the object form is written.
TEST(GitMessages, RefOperations) {
  // "fetch" needs nothing more, and an absent remote is left out, as is the null message of a tag.
  // The "checkout" flag of a new branch is different: it is written as false. A reset mode follows
  // the rule for plain names, so {"soft":null} reads but the number 2 does not, whereas the tag of
  // an event can be a number.
  const MessageCase cases[] = {
      {R"(["checkout","main"])", R"({"op":"checkout","rev":"main"})"},
      {R"({"op":"create_branch","name":"feature","start":"main"})",
       R"({"op":"create_branch","name":"feature","start":"main","checkout":false})"},
      {R"(["create_branch","feature"])",
       "error: invalid length 1, expected struct variant GitRefOp::CreateBranch with 3 elements"},
      {R"({"op":"create_branch","name":"feature"})", "error: missing field `start`"},
      {R"({"op":"delete_branch","name":"old","force":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"op":"create_tag","name":"v1","target":"abc","message":null})",
       R"({"op":"create_tag","name":"v1","target":"abc"})"},
      {R"(["fetch"])", R"({"op":"fetch"})"},
      {R"(["fetch","origin","x"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"op":"reset","target":"abc","mode":{"soft":null}})",
       R"({"op":"reset","target":"abc","mode":"soft"})"},
      {R"({"op":"reset","target":"abc","mode":"Hard"})",
       "error: unknown variant `Hard`, expected one of `soft`, `mixed`, `hard`"},
      {R"({"op":"reset","target":"abc","mode":2})",
       "error: invalid type: integer `2`, expected string or map"},
      {R"({"op":"abort","anything":1})", R"({"op":"abort"})"},
      {R"(["abort",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"op":"merge","rev":"main","rev":"dev"})", "error: duplicate field `rev`"},
      {R"({"op":"rename","name":"a"})",
       "error: unknown variant `rename`, expected one of `checkout`, `create_branch`, "
       "`rename_branch`, "
       "`delete_branch`, `create_tag`, `delete_tag`, `cherry_pick`, `revert`, `reset`, `merge`, "
       "`rebase`, `fetch`, `reword`, `abort`"},
      {R"({"rev":"main"})", "error: missing field `op`"},
      {R"(5)", "error: invalid type: integer `5`, expected internally tagged enum GitRefOp"},
  };
  // The object and array forms differ in what they tolerate: "abort" ignores an unknown key but
  // refuses an additional element, because an element has nothing but its position to identify it.
  expect_type_cases("GitRefOp", kMarks, cases);
}

// The log filter and the ref operation also come from the front end as parsed JSON values.
TEST(GitMessages, ArgumentsReadFromJsonValues) {
  // A repeated key is no error here, unlike in the text form above. The parsed object has room for
  // one "rev", and the later "dev" has replaced "main" before the operation is read.
  const MessageCase ops[] = {
      {R"({"op":"merge","rev":"main","rev":"dev"})", R"({"op":"merge","rev":"dev"})"},
      // Keys are taken in byte order, so "name" fails before "start".
      {R"({"op":"create_branch","start":2,"name":1})",
       "error: invalid type: integer `1`, expected a string"},
      {R"(["create_tag","v1","abc"])", R"({"op":"create_tag","name":"v1","target":"abc"})"},
  };
  expect_marked(read_value_and_write<proto::GitRefOp>, kMarks, ops);
  // The six filter fields may all be missing, so both {} and [] give an empty filter. The texts
  // and times accept null, the lists do not. A given "until" of 0 is written, since absence and
  // not zero decides what is left out.
  const MessageCase filters[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"refs":null})", "error: invalid type: null, expected a sequence"},
      {R"({"since":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
      {R"({"since":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"until":0,"since":-1,"text":null,"author":"a"})",
       R"({"author":"a","since":-1,"until":0})"},
      {R"([null,null,null,null,[],[],1])",
       "error: invalid length 7, expected fewer elements in array"},
  };
  // Seven elements are one too many, but the message is worded differently from that of the text
  // reader, which names the expected number. A test for this path cannot borrow its expected error
  // from the text tables.
  expect_marked(read_value_and_write<proto::GitLogFilter>, kMarks, filters);
}

// These messages go the other way, from client to server, and so have their own reading function;
// the one used for the replies names ServerMessage in its errors.
TEST(GitMessages, RequestsWriteTheirPresenceRules) {
  // False is not handled uniformly: "include_ignored" is left out when false, but "staged" and the
  // "force" of both removals are written. Inside the filter an empty "refs" list disappears, yet
  // the filter itself stays as {} when nothing is left in it. "skip" is written even at 0.
  const MessageCase cases[] = {
      {R"({"type":"git_status","project_id":"$P","include_ignored":false})",
       R"({"type":"git_status","project_id":"$P"})"},
      {R"({"type":"git_diff","project_id":"$P","path":"a","staged":false})",
       R"({"type":"git_diff","project_id":"$P","path":"a","staged":false})"},
      {R"({"type":"git_commit","project_id":"$P","repo":"r","message":"m"})",
       R"({"type":"git_commit","project_id":"$P","repo":"r","message":"m"})"},
      {R"({"type":"git_commit","project_id":"$P","message":"m","amend":true})",
       R"({"type":"git_commit","project_id":"$P","message":"m","amend":true})"},
      {R"({"type":"git_log","request_id":"r","project_id":"$P","filter":{},"skip":0,"limit":50})",
       R"({"type":"git_log","request_id":"r","project_id":"$P","filter":{},"skip":0,"limit":50})"},
      {R"({"type":"git_log","request_id":"r","project_id":"$P","filter":{"paths":["a"],"since":-1,"refs":[]},"skip":0,"limit":1})",
       R"({"type":"git_log","request_id":"r","project_id":"$P","filter":{"since":-1,"paths":["a"]},"skip":0,"limit":1})"},
      {R"({"type":"git_ref_operation","project_id":"$P","op":{"op":"fetch"}})",
       R"({"type":"git_ref_operation","project_id":"$P","op":{"op":"fetch"}})"},
      {R"({"type":"git_ref_operation","project_id":"$P","op":["delete_branch","b"]})",
       R"({"type":"git_ref_operation","project_id":"$P","op":{"op":"delete_branch","name":"b","force":false}})"},
      {R"({"type":"create_worktree","project_id":"$P","short_desc":"fix"})",
       R"({"type":"create_worktree","project_id":"$P","short_desc":"fix"})"},
      {R"({"type":"remove_worktree","project_id":"$P","path":"/w","force":false})",
       R"({"type":"remove_worktree","project_id":"$P","path":"/w","force":false})"},
  };
  // An operation given as an array, such as ["delete_branch","b"], leaves the message as an object
  // with its default "force" filled in, so the receiving side sees a single form.
  expect_marked(read_and_write_client, kMarks, cases);
}

// The front end gets the same keys as the text form: no "old_path" for an unmoved file, no
// "repo", "branch", "upstream" or "ignored" when there are none.
TEST(GitMessages, HandedOnAsJsonValues) {
  // Keys are sorted in a value, so "type" no longer leads but falls between "staged" and
  // "unstaged", and "old_path" comes before "path". An expected text copied from the tables above
  // would have to be reordered.
  const MessageCase cases[] = {
      {R"({"type":"git_status_result","project_id":"$P","is_repo":true,"staged":[["a","M"],["b","R","old"]],"unstaged":[],"untracked":[]})",
       R"({"ahead":0,"behind":0,"is_repo":true,"project_id":"$P","staged":[{"path":"a","status":"M"},{"old_path":"old","path":"b","status":"R"}],"type":"git_status_result","unstaged":[],"untracked":[]})"},
      {R"({"type":"git_action_error","project_id":"$P","repo":"r","action":{"cherry_pick":null},"message":"m"})",
       R"({"action":"cherry_pick","message":"m","project_id":"$P","repo":"r","type":"git_action_error"})"},
  };
  // The input is still text, and the message is handed on as a value after reading. The action
  // given as a map with a null value therefore arrives as the plain string "cherry_pick".
  expect_marked(read_and_write_value, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
