// The records of GitHub accounts, repositories, pull requests, issues, workflow runs and project
// boards, and the work-item history they share with Azure DevOps: defaults that only an absent
// key takes, nulls that read as none, and array forms whose defaulted fields are passed over.
#include "protocol/github.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A" an account id, "$N" a node id, "$T" a time; "$PULL" the required fields of a pull request
// and "$PULLOUT" that pull request written again.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$PULLOUT",
     R"({"repo":"o/r","number":1,"title":"t","author":"a","author_id":2,"draft":false,)"
     R"("created_at":"$T","updated_at":"$T","head_ref":"h","head_sha":"s","base_ref":"main",)"
     R"("labels":[],"requested_reviewers":[],"requested_reviewer_ids":[],"assignees":[],)"
     R"("checks":"none","review_decision":null,"html_url":"u"})"},
    {"$PULL",
     R"("repo":"o/r","number":1,"title":"t","author":"a","author_id":2,"draft":false,)"
     R"("created_at":"$T","updated_at":"$T","head_ref":"h","head_sha":"s","base_ref":"main","html_url":"u")"},
    {"$ISSUE",
     R"({"repo":"o/r","number":1,"title":"t","author":"a","author_id":2,"labels":[],"assignees":[],)"
     R"("comments":0,"created_at":"$T","updated_at":"$T","html_url":"u"})"},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$N", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2025-01-15T10:30:00Z"},
};

// Each pair holds the JSON to read and the text expected from it: the record written again with
// its keys in declared order, or the error. Adding a field to a record changes the element count
// in that record's length errors, and usually its written text too, so both need updating along
// with the type.
TEST(GithubRecords, AccountsAndSignIn) {
  // Three elements are enough, since everything after `host_node_id` has a default: 60 seconds,
  // `squash`, `browse`, owner kind `organization`. An absent `company_run_as` is left out when
  // written, while its neighbour `company_repo` is written as null. Two elements give "length 2"
  // because `host_node_id`, index 2 from zero, is the first required field lacking; fourteen are
  // one too many. 4294967295 is the largest u32 and is kept, and 4294967296 is refused rather than
  // wrapped to 0.
  const MessageCase account[] = {
      {R"(["$A","n","$N"])",
       R"({"id":"$A","name":"n","host_node_id":"$N","standby_node_ids":[],"poll_interval_secs":60,)"
       R"("merge_method":"squash","pinned":[],"hidden":[],"purpose":"browse","org":null,)"
       R"("owner_kind":"organization","company_repo":null})"},
      {R"({"id":"$A","name":"n","host_node_id":"$N","poll_interval_secs":4294967295,"org":null,)"
       R"("owner_kind":"user","company_run_as":"bot","purpose":"both"})",
       R"({"id":"$A","name":"n","host_node_id":"$N","standby_node_ids":[],"poll_interval_secs":4294967295,)"
       R"("merge_method":"squash","pinned":[],"hidden":[],"purpose":"both","org":null,)"
       R"("owner_kind":"user","company_repo":null,"company_run_as":"bot"})"},
      {R"(["$A","n"])",
       "error: invalid length 2, expected struct GithubAccountConfig with 13 elements"},
      {R"(["$A","n","$N",[],60,"squash",[],[],"browse",null,"user",null,null,1])",
       "error: invalid length 14, expected 13 elements in sequence"},
      {R"({"id":"$A","name":"n","host_node_id":"$N","poll_interval_secs":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"$A","name":"n","host_node_id":"$N","poll_interval_secs":null})",
       "error: invalid type: null, expected u32"},
      {R"({"id":"$A","name":"n","host_node_id":"$N","merge_method":"fast_forward"})",
       "error: unknown variant `fast_forward`, expected one of `merge`, `squash`, `rebase`"},
  };
  // The first argument names the type to read. The same name appears in the length errors as
  // "struct GithubAccountConfig", so renaming a type touches the expected texts as well.
  expect_type_cases("GithubAccountConfig", kMarks, account);
  // Keys match by exact case: `Token_set` is an unknown key and is skipped, so it neither sets the
  // flag nor counts as a duplicate of `token_set`. Variants are just as strict, hence `Pasted` is
  // refused. The array case nests a second array for `app`, whose three elements fill `app_id`,
  // `slug` and `owner` and leave the other four fields null. Its id is the largest u64, which must
  // come back digit for digit; passing through a double would lose the last digits.
  const MessageCase auth[] = {
      {R"({"token_set":false})", R"({"token_set":false,"login":null,"app":null,"source":null})"},
      {R"({"Token_set":true,"token_set":true,"source":null})",
       R"({"token_set":true,"login":null,"app":null,"source":null})"},
      {R"({"login":"me"})", "error: missing field `token_set`"},
      {R"({"token_set":"yes"})", R"(error: invalid type: string "yes", expected a boolean)"},
      {R"({"token_set":true,"app":{"app_id":1,"owner":"o"}})", "error: missing field `slug`"},
      {R"([true,"me",[18446744073709551615,"s","o"],"pasted"])",
       R"({"token_set":true,"login":"me","app":{"app_id":18446744073709551615,"slug":"s","owner":"o",)"
       R"("owner_id":null,"installation_id":null,"repositories":null,"verified_at":null},"source":"pasted"})"},
      {R"({"token_set":true,"source":"Pasted"})",
       "error: unknown variant `Pasted`, expected one of `pasted`, `korvel_account`, `gh_cli`"},
  };
  expect_type_cases("GithubAuth", kMarks, auth);
  // Times are normalised to UTC when written: 12:30 at +02:00 comes back as 10:30Z, which is "$T".
  // The offset given in the input is not kept.
  const MessageCase rate[] = {
      {R"({"limit":5000,"remaining":0,"reset_at":"2025-01-15T12:30:00+02:00"})",
       R"({"limit":5000,"remaining":0,"reset_at":"$T"})"},
      {R"({"limit":5000,"reset_at":"$T"})", "error: missing field `remaining`"},
  };
  expect_type_cases("GithubRateLimit", kMarks, rate);
}

// In array form, the number in a "struct ... with N elements" error is the zero-based index of the
// first required field that is lacking. It equals the count of elements given only when no
// defaulted field lies between.
TEST(GithubRecords, RepositoriesAndProjectLinks) {
  // `["o/r"]` shows the gap: one element is given, `description` at index 1 is passed over, and
  // `private` at index 2 is reported, so the error says 2. With nine elements the lacking field is
  // `html_url` at index 9, and the two numbers agree. Null is accepted for `description` and
  // `pushed_at`, which may be none, but not for `owner_kind`: its default applies to an absent key
  // only, and a null value is read as an enum and refused.
  const MessageCase repo[] = {
      {R"({"full_name":"o/r","private":false,"archived":false,"fork":true,"default_branch":"main",)"
       R"("open_pulls":0,"html_url":"u","description":null,"pushed_at":null})",
       R"({"full_name":"o/r","description":null,"private":false,"archived":false,"fork":true,)"
       R"("default_branch":"main","pushed_at":null,"open_pulls":0,"default_checks":"none",)"
       R"("html_url":"u","owner_kind":"organization"})"},
      {R"({"full_name":"o/r","private":false,"archived":false,"fork":true,"default_branch":"main",)"
       R"("open_pulls":0,"html_url":"u","owner_kind":null})",
       "error: invalid type: null, expected string or map"},
      {R"({"full_name":"o/r","private":false,"archived":false,"fork":true,"default_branch":"main",)"
       R"("open_pulls":0,"html_url":"u","default_checks":"None"})",
       "error: unknown variant `None`, expected one of `none`, `pending`, `success`, `failure`"},
      {R"({"archived":false})", "error: missing field `full_name`"},
      {R"(["o/r","d",true,false,false,"main","$T",3,"failure","u"])",
       R"({"full_name":"o/r","description":"d","private":true,"archived":false,"fork":false,)"
       R"("default_branch":"main","pushed_at":"$T","open_pulls":3,"default_checks":"failure",)"
       R"("html_url":"u","owner_kind":"organization"})"},
      {R"(["o/r","d",true,false,false,"main","$T",3,"failure"])",
       "error: invalid length 9, expected struct GithubRepo with 11 elements"},
      {R"(["o/r"])", "error: invalid length 2, expected struct GithubRepo with 11 elements"},
  };
  expect_type_cases("GithubRepo", kMarks, repo);
  // The malformed id is reported although `host` and `repo` beside it are good, and its message
  // comes from the UUID parser with the offending character and position. An enum of two variants
  // is listed as "`a` or `b`", while three or more are introduced by "one of"; the `azure-devops`
  // case, with a hyphen for the underscore, pins the shorter form.
  const MessageCase link[] = {
      {R"({"project_id":"x","host":"github","repo":"o/r"})",
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      {R"({"project_id":"$A"})", "error: missing field `host`"},
      {R"(["$A","github","o/r"])", R"({"project_id":"$A","host":"github","repo":"o/r"})"},
      {R"({"project_id":"$A","host":"azure-devops","repo":"o/p/r"})",
       "error: unknown variant `azure-devops`, expected `github` or `azure_devops`"},
  };
  expect_type_cases("ProjectRepo", kMarks, link);
}

// In object form, values are checked as their keys are read, and absent keys are looked for only
// after the closing brace. An input with both a bad value and lacking keys therefore reports the
// bad value, which lets many cases here stay short.
TEST(GithubRecords, PullRequestsReviewsAndFiles) {
  // "$PULL" has no braces, so a case can put them around it and append further keys, whereas
  // "$PULLOUT" is a complete object. `{"repo":"o/r","draft":"false"}` lacks most required keys,
  // yet the string given for a boolean is what gets reported. In the twelve-element array, indexes
  // 12 to 16 have defaults and are passed over, so the error names 17, the place of `html_url`.
  // That field is declared last and required, so an array cannot leave out the defaulted ones
  // before it.
  const MessageCase pull[] = {
      {"{$PULL}", "$PULLOUT"},
      {R"({$PULL,"labels":null})", "error: invalid type: null, expected a sequence"},
      {R"({$PULL,"checks":null})", "error: invalid type: null, expected string or map"},
      {R"({$PULL,"checks":"running"})",
       "error: unknown variant `running`, expected one of `none`, `pending`, `success`, `failure`"},
      {R"({$PULL,"review_decision":"pending"})",
       "error: unknown variant `pending`, expected `approved` or `changes_requested`"},
      {R"({$PULL,"requested_reviewer_ids":[-1]})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({$PULL,"requested_reviewer_ids":["x"]})",
       R"(error: invalid type: string "x", expected u64)"},
      {R"({"repo":"o/r","draft":"false"})",
       R"(error: invalid type: string "false", expected a boolean)"},
      {R"(["o/r",1,"t","a",2,false,"$T","$T","h","s","main",[],[],[],[],"pending","approved","u"])",
       R"({"repo":"o/r","number":1,"title":"t","author":"a","author_id":2,"draft":false,)"
       R"("created_at":"$T","updated_at":"$T","head_ref":"h","head_sha":"s","base_ref":"main",)"
       R"("labels":[],"requested_reviewers":[],"requested_reviewer_ids":[],"assignees":[],)"
       R"("checks":"pending","review_decision":"approved","html_url":"u"})"},
      {R"(["o/r",1,"t","a",2,false,"$T","$T","h","s","main",[]])",
       "error: invalid length 17, expected struct GithubPull with 18 elements"},
  };
  expect_type_cases("GithubPull", kMarks, pull);
  // Both defaulted fields stand at the end here, so four elements make a whole record and the two
  // left out are written as null.
  const MessageCase file[] = {
      {R"(["a.c","removed",0,9])",
       R"({"filename":"a.c","status":"removed","additions":0,"deletions":9,"previous_filename":null,"patch":null})"},
  };
  expect_type_cases("GithubPrFile", kMarks, file);
  // `submitted_at` may be null, but `body` is a plain string whose default stands in for an absent
  // key alone, so a null body is an error. In the array, index 4 is `submitted_at` and passed
  // over; the error gives 5, for `html_url`.
  const MessageCase review[] = {
      {R"({"id":1,"author":"a","state":"APPROVED","html_url":"u","submitted_at":null})",
       R"({"id":1,"author":"a","state":"APPROVED","body":"","submitted_at":null,"html_url":"u"})"},
      {R"({"id":1,"author":"a","state":"s","html_url":"u","body":null})",
       "error: invalid type: null, expected a string"},
      {R"([1,"a","s","b"])",
       "error: invalid length 5, expected struct GithubReview with 6 elements"},
  };
  expect_type_cases("GithubReview", kMarks, review);
  // `checks` is a list here, while inside the nested pull request the same key holds a single
  // state word. The short arrays stop at different required fields: after two elements `body` is
  // passed over and `state` at index 3 is lacking; after six, `mergeable_state` is passed over and
  // `additions` at index 7 is lacking. The full array mixes forms, holding objects for the pull
  // request and the comment, and ends before `files_truncated`, which becomes false.
  const MessageCase detail[] = {
      // The eleven required keys only.
      {R"({"account_id":"$A","pull":{$PULL},"state":"open","merged":false,"additions":1,)"
       R"("deletions":18446744073709551615,"changed_files":0,"checks":[],"reviews":[],"comments":[],"files":[]})",
       R"({"account_id":"$A","pull":$PULLOUT,"body":"","state":"open","merged":false,"mergeable":null,)"
       R"("mergeable_state":null,"additions":1,"deletions":18446744073709551615,"changed_files":0,)"
       R"("checks":[],"reviews":[],"comments":[],"files":[],"files_truncated":false})"},
      {R"({"account_id":"$A","pull":{$PULL},"body":null})",
       "error: invalid type: null, expected a string"},
      {R"({"account_id":"$A","pull":{$PULL},"comments":null})",
       "error: invalid type: null, expected a sequence"},
      {R"(["$A",{$PULL}])",
       "error: invalid length 3, expected struct GithubPullDetail with 15 elements"},
      {R"(["$A",{$PULL},"b","open",true,false])",
       "error: invalid length 7, expected struct GithubPullDetail with 15 elements"},
      {R"(["$A",{$PULL},"b","open",true,false,"clean",1,2,3,[],[],[{"id":1,"author":"a","body":"b",)"
       R"("created_at":"$T","html_url":"u"}],[]])",
       R"({"account_id":"$A","pull":$PULLOUT,"body":"b","state":"open","merged":true,"mergeable":false,)"
       R"("mergeable_state":"clean","additions":1,"deletions":2,"changed_files":3,"checks":[],"reviews":[],)"
       R"("comments":[{"id":1,"author":"a","body":"b","created_at":"$T","html_url":"u"}],"files":[],"files_truncated":false})"},
  };
  expect_type_cases("GithubPullDetail", kMarks, detail);
  // No conversion between JSON kinds takes place: neither a fraction nor a number in quotes is
  // taken for an id. All five fields are required, so here the reported length is also the number
  // of elements given.
  const MessageCase comment[] = {
      {R"({"id":1.5,"author":"a","body":"b","created_at":"$T","html_url":"u"})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"1","author":"a","body":"b","created_at":"$T","html_url":"u"})",
       R"(error: invalid type: string "1", expected u64)"},
      {R"([1,"a","b","$T"])",
       "error: invalid length 4, expected struct GithubComment with 5 elements"},
  };
  expect_type_cases("GithubComment", kMarks, comment);
}

// `comments` is a count in the issue record and a list in the issue detail, so each of the two
// tables feeds the other's shape and expects it to be refused.
TEST(GithubRecords, IssuesAndTheirHistory) {
  // A number written as `12.0` is a floating point value to the reader even though it is whole,
  // and is not narrowed to an integer. The five-element array passes over `labels` and `assignees`
  // at indexes 5 and 6 and stops at `comments`, index 7.
  const MessageCase issue[] = {
      {R"({"repo":"o/r","number":1,"title":"t","author":"a","author_id":2,"comments":0,)"
       R"("created_at":"$T","updated_at":"$T","html_url":"u"})",
       "$ISSUE"},
      {R"({"repo":"o/r","number":1,"title":"t","author":"a","author_id":2,"comments":[],)"
       R"("created_at":"$T","updated_at":"$T","html_url":"u"})",
       "error: invalid type: sequence, expected u64"},
      {R"({"repo":"o/r","number":12.0})",
       "error: invalid type: floating point `12.0`, expected u64"},
      {R"(["o/r",1,"t","a",2])",
       "error: invalid length 7, expected struct GithubIssue with 11 elements"},
  };
  expect_type_cases("GithubIssue", kMarks, issue);
  // The history entry goes in at 11:30+01:00 and comes out as 10:30Z, and its change gains `new`
  // as null and has its keys put in declared order. In the last case the nested issue lacks
  // `html_url` and the outer record lacks `state`; the inner error comes first because the issue
  // is read in full before the outer keys are checked. The message gives no path to the nested
  // record.
  const MessageCase detail[] = {
      {R"({"account_id":"$A","issue":$ISSUE,"state":"open","comments":[],"history":[)"
       R"({"at":"2025-01-15T11:30:00+01:00","actor":"a","created":true,"changes":[{"field":"title","format":"text","old":null}]}]})",
       R"({"account_id":"$A","issue":$ISSUE,"body":"","state":"open","comments":[],"history":[)"
       R"({"at":"$T","actor":"a","created":true,"changes":[{"field":"title","old":null,"new":null,"format":"text"}]}],)"
       R"("history_truncated":false})"},
      {R"({"account_id":"$A","issue":$ISSUE,"state":"open","comments":3})",
       "error: invalid type: integer `3`, expected a sequence"},
      {R"(["$A",$ISSUE])",
       "error: invalid length 3, expected struct GithubIssueDetail with 7 elements"},
      {R"({"account_id":"$A","issue":{"repo":"o/r","number":1,"title":"t","author":"a","author_id":2,)"
       R"("comments":0,"created_at":"$T","updated_at":"$T"}})",
       "error: missing field `html_url`"},
  };
  expect_type_cases("GithubIssueDetail", kMarks, detail);
  // `format` is declared last and is required, so an array must spell out `old` and `new`, as null
  // if need be: two elements are not enough, and the error gives 3, the index of `format`, not 2.
  const MessageCase change[] = {
      {R"({"field":"f"})", "error: missing field `format`"},
      {R"(["f","a"])",
       "error: invalid length 3, expected struct WorkItemFieldChange with 4 elements"},
      {R"(["f",null,"b","html"])", R"({"field":"f","old":null,"new":"b","format":"html"})"},
      {R"({"field":"f","format":"rich"})",
       "error: unknown variant `rich`, expected one of `text`, `html`, `date`"},
  };
  expect_type_cases("WorkItemFieldChange", kMarks, change);
  // `created` has no none state, so null is not read as false. The second case shows that an error
  // inside an element of `changes` fails the entire entry; the incomplete change is not dropped.
  const MessageCase entry[] = {
      {R"({"at":"$T","actor":"a","created":null,"changes":[]})",
       "error: invalid type: null, expected a boolean"},
      {R"({"at":"$T","actor":"a","created":false,"changes":[{"field":"f"}]})",
       "error: missing field `format`"},
  };
  expect_type_cases("WorkItemHistoryEntry", kMarks, entry);
}

TEST(GithubRecords, WorkflowRunsJobsAndChecks) {
  // Two short arrays stop at different places. After four elements `head_branch` at index 4 is
  // passed over and `head_sha` is reported as 5; after eight, `conclusion` and `actor` are passed
  // over and `run_attempt` is reported as 10. The status `done` is no obstacle, as status is free
  // text here and not an enum. `pull_numbers` becomes an empty list when absent but is refused
  // when null.
  const MessageCase run[] = {
      {R"({"repo":"o/r","id":1,"name":"ci","display_title":"d","head_sha":"s","event":"push",)"
       R"("status":"completed","run_attempt":18446744073709551615,"created_at":"$T","updated_at":"$T",)"
       R"("html_url":"u","head_branch":null})",
       R"({"repo":"o/r","id":1,"name":"ci","display_title":"d","head_branch":null,"head_sha":"s",)"
       R"("event":"push","status":"completed","conclusion":null,"actor":null,"run_attempt":18446744073709551615,)"
       R"("created_at":"$T","updated_at":"$T","html_url":"u","pull_numbers":[]})"},
      {R"({"repo":"o/r","id":1,"name":"ci","display_title":"d","head_sha":"s","event":"push",)"
       R"("status":"s","run_attempt":1,"created_at":"$T","updated_at":"$T","html_url":"u","pull_numbers":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"repo":"o/r","id":1,"name":"ci","display_title":"d","head_sha":"s","event":"push",)"
       R"("status":"s","run_attempt":2.0})",
       "error: invalid type: floating point `2.0`, expected u64"},
      {R"({"name":"ci"})", "error: missing field `repo`"},
      {R"(["o/r",1,"ci","d"])",
       "error: invalid length 5, expected struct GithubWorkflowRun with 15 elements"},
      {R"(["o/r",1,"ci","d",null,"s","push","done"])",
       "error: invalid length 10, expected struct GithubWorkflowRun with 15 elements"},
  };
  expect_type_cases("GithubWorkflowRun", kMarks, run);
  // Three elements leave indexes 3 to 5 to be passed over, so the error says 6, for `html_url`.
  // The full array shows that null is a fit value for a passed-over field in the middle, here
  // `completed_at`.
  const MessageCase job[] = {
      {R"([1,"build","queued"])",
       "error: invalid length 6, expected struct GithubRunJob with 7 elements"},
      {R"([1,"build","completed","success","$T",null,"u"])",
       R"({"id":1,"name":"build","status":"completed","conclusion":"success","started_at":"$T",)"
       R"("completed_at":null,"html_url":"u"})"},
  };
  expect_type_cases("GithubRunJob", kMarks, job);
  // The two lengths together show which places may be empty: with three elements index 3 is passed
  // over and 4 is lacking; with five, indexes 5 and 6 are passed over and 7 is lacking.
  const MessageCase check[] = {
      {R"([1,"lint","queued"])",
       "error: invalid length 4, expected struct GithubCheckRun with 8 elements"},
      {R"([1,"lint","queued",null,"u"])",
       "error: invalid length 7, expected struct GithubCheckRun with 8 elements"},
      {R"({"id":1,"name":"lint","status":"queued","html_url":"u","actions_job":null})",
       "error: invalid type: null, expected a boolean"},
  };
  expect_type_cases("GithubCheckRun", kMarks, check);
  // The first case has every outer key, so the missing `id` is that of the nested run. The second
  // lacks `run` but reports the map given for `jobs`, as the wrong kind is met first.
  const MessageCase detail[] = {
      {R"({"account_id":"$A","run":{"repo":"o/r"},"jobs":[]})", "error: missing field `id`"},
      {R"({"account_id":"$A","jobs":{}})", "error: invalid type: map, expected a sequence"},
  };
  expect_type_cases("GithubRunDetail", kMarks, detail);
}

TEST(GithubRecords, SnapshotOfAnAccount) {
  // `repos` and `pulls` must be present even when empty, while `issues` and `runs` become empty
  // lists when absent. That is why the three-element array stops at index 3, `pulls`. Eleven
  // elements are one more than the record has, and this error counts what was given. In the last
  // case a label of the wrong kind, two lists down, refuses the entire snapshot.
  const MessageCase cases[] = {
      {R"({"account_id":"$A","auth":{"token_set":false},"repos":[],"pulls":[],"fetched_at":null,"rate":null})",
       R"({"account_id":"$A","auth":{"token_set":false,"login":null,"app":null,"source":null},"repos":[],)"
       R"("pulls":[],"issues":[],"runs":[],"fetched_at":null,"rate":null,"last_error":null,"fast":false})"},
      {R"({"account_id":"$A","auth":{"token_set":false},"repos":[],"pulls":[],"issues":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"account_id":"$A","auth":{"token_set":false},"repos":[],"pulls":[],"fast":"true"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {R"({"account_id":"$A","auth":{"token_set":false},"repos":[],"issues":[],"runs":[]})",
       "error: missing field `pulls`"},
      {R"(["$A",[false],[]])",
       "error: invalid length 3, expected struct GithubSnapshot with 10 elements"},
      {R"(["$A",[false],[],[],[],[],null,null,null,false,1])",
       "error: invalid length 11, expected 10 elements in sequence"},
      {R"({"account_id":"$A","auth":{"token_set":false},"repos":[],"pulls":[{$PULL,"labels":[1]}]})",
       "error: invalid type: integer `1`, expected a string"},
  };
  expect_type_cases("GithubSnapshot", kMarks, cases);
}

TEST(GithubRecords, ProjectBoards) {
  // The array goes straight from title to `closed`, and the reported 5 is the index of `url`, the
  // last field.
  const MessageCase project[] = {
      {R"({"id":"P","owner":"o","number":1,"title":"t","url":"u","closed":null})",
       "error: invalid type: null, expected a boolean"},
      {R"(["P","o",18446744073709551615,"t",true])",
       "error: invalid length 5, expected struct GithubProject with 6 elements"},
  };
  expect_type_cases("GithubProject", kMarks, project);
  // `color` is the last field and may be none, so a pair of id and name is enough.
  const MessageCase option[] = {
      {R"(["o1","Todo"])", R"({"id":"o1","name":"Todo","color":null})"},
  };
  expect_type_cases("GithubProjectStatusOption", kMarks, option);
  // Only `id`, `kind` and `title` are needed. A null `number` reads as none, whereas a null
  // `labels` is refused, since an empty list is its default and not its null form. Kinds are
  // written in snake case, and `PullRequest` is not matched to `pull_request`.
  const MessageCase item[] = {
      {R"({"id":"I","kind":"pull_request","title":"t","number":null})",
       R"({"id":"I","kind":"pull_request","title":"t","repo":null,"number":null,"state":null,)"
       R"("draft":false,"assignees":[],"labels":[],"url":null,"status":null})"},
      {R"({"id":"I","kind":"PullRequest","title":"t"})",
       "error: unknown variant `PullRequest`, expected one of `issue`, `pull_request`, "
       "`draft_issue`"},
      {R"({"id":"I","kind":"issue","title":"t","labels":null})",
       "error: invalid type: null, expected a sequence"},
  };
  expect_type_cases("GithubProjectItem", kMarks, item);
  // The project is given as an array and written again as an object, so the input form leaves no
  // trace. `items` is required though `options` before it is not: four elements reach through
  // `options`, and the error gives index 4. In the last case the first item is complete with three
  // keys, and the second, lacking `title`, fails the board.
  const MessageCase board[] = {
      {R"({"account_id":"$A","project":["P","o",1,"t",false,"u"],"items":[]})",
       R"({"account_id":"$A","project":{"id":"P","owner":"o","number":1,"title":"t","closed":false,"url":"u"},)"
       R"("status_field_id":null,"options":[],"items":[],"truncated":false})"},
      {R"({"project":["P","o",1,"t",false,"u"]})", "error: missing field `account_id`"},
      {R"(["$A",["P","o",1,"t",false,"u"],"F",[]])",
       "error: invalid length 4, expected struct GithubProjectBoard with 6 elements"},
      {R"({"account_id":"$A","project":["P","o",1,"t",false,"u"],"items":[)"
       R"({"id":"1","kind":"issue","title":"t"},{"id":"2","kind":"issue"}]})",
       "error: missing field `title`"},
  };
  expect_type_cases("GithubProjectBoard", kMarks, board);
}

}  // namespace
}  // namespace korvel::testing
