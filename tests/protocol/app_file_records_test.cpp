// The desktop application's own files read as whole JSON documents: lists, maps sorted by key
// where a repeated key replaces the earlier value, optional records, the records' object and
// array forms, and every error with the line and column where reading stopped.
#include <string>
#include <vector>

#include "protocol/app_files.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

using proto::AccountFile;
using proto::DetachedWindowContext;
using proto::PendingOAuth;
using proto::ProjectUiState;
using proto::TornOutEntry;
using TornOutList = std::vector<TornOutEntry>;

// "$C": a layout window's context with only its required keys, "$CW" the same written back;
// "$B" bounds; "$R" a runner and "$U" a command's usage; "$E" the empty project UI state.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$CW", R"({"kind":"layout","resourceId":"r","title":"t","profileScope":null,"nodeId":null,)"
            R"("vaultId":null,"label":"w","state":null})"},
    {"$C", R"({"kind":"layout","resourceId":"r","title":"t","label":"w"})"},
    {"$B", R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0})"},
    {"$R", R"({"id":"i","label":"l","command":"c","cwd":"","custom":true,"pinned":false})"},
    {"$U", R"({"command":"c","count":1,"pinned":false})"},
    {"$E", R"({"command_usage":{},"project_usage":{},"runners":{}})"},
};

// The torn-out windows file: a list of entries, written back as an array.
std::string read_torn_out_list(const std::string& text) {
  // The text must be one complete document, so anything but whitespace after the closing bracket
  // fails the read, as the cases with `[] x` and `[]]` show.
  auto read = codec::read_json_text_document<TornOutList>(text);
  // A failed read returns before the list is touched. The prefix matches the expected column of
  // the tables, so errors and results can be compared as plain strings.
  if (!read) return "error: " + read.error().to_string();
  std::string out = "[";
  // `out` starts with the opening bracket, so a size above 1 means an entry has been written and a
  // comma is due. The parentheses matter: `+` binds tighter than `?:`, and without them the
  // entry's text would become part of the choice.
  for (const TornOutEntry& e : *read) out += (out.size() > 1 ? "," : "") + codec::to_json_text(e);
  return out + "]";
}

// The list has its own reader because it is written back element by element here. Taking the table
// by reference to an array lets the compiler deduce its length and pass it on with the cases.
template <std::size_t N>
void expect_torn_out_cases(const MessageCase (&cases)[N]) {
  expect_marked(&read_torn_out_list, kMarks, cases);
}

TEST(AppFileRecords, ListsReadAsTheirElementsInOrder) {
  // Columns count the text after the marks are expanded. "$C" is 58 characters and `[{"context":`
  // is 12, so the entry's closing brace stands at column 71, the comma at 72 and a bracket after
  // it at 73. A missing field is reported at the brace that closes its object. A wrong container
  // is reported before its bracket is consumed, hence column 0 for `{}`, but a wrong string after
  // it has been read, hence column 3.
  const MessageCase cases[] = {
      {"[]", "[]"},
      {" [ ] \n", "[]"},
      {R"([{"context":$C},{"context":$C,"bounds":$B}])",
       R"([{"context":$CW,"bounds":null},{"context":$CW,"bounds":$B}])"},
      {"{}", "error: invalid type: map, expected a sequence at line 1 column 0"},
      {R"("x")", R"(error: invalid type: string "x", expected a sequence at line 1 column 3)"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"[", "error: EOF while parsing a list at line 1 column 1"},
      {R"([{"context":$C})", "error: EOF while parsing a list at line 1 column 71"},
      {R"([{"context":$C},])", "error: trailing comma at line 1 column 73"},
      {R"([{"context":$C},)", "error: EOF while parsing a value at line 1 column 72"},
      {R"([{"context":$C} {"context":$C}])", "error: expected `,` or `]` at line 1 column 73"},
      {R"([{"context":$C},{"bounds":null}])", "error: missing field `context` at line 1 column 87"},
      {"[] x", "error: trailing characters at line 1 column 4"},
      {"[]]", "error: trailing characters at line 1 column 3"},
  };
  expect_torn_out_cases(cases);
}

TEST(AppFileRecords, MapsHoldEachKeyOnceInByteOrder) {
  const MessageCase cases[] = {
      {"{}", "$E"},
      {R"({"runners":{"b":[],"a":[],"ab":[]}})",
       R"({"command_usage":{},"project_usage":{},"runners":{"a":[],"ab":[],"b":[]}})"},
      {R"({"runners":{"p":[$R],"p":[]},"command_usage":{"\u00e9":[$U],"z":[]}})",
       R"({"command_usage":{"z":[],"é":[$U]},"project_usage":{},"runners":{"p":[]}})"},
      {R"({"runners":{},"runners":{}})", "error: duplicate field `runners` at line 1 column 24"},
      {R"({"runners":[]})", "error: invalid type: sequence, expected a map at line 1 column 11"},
      {R"({"runners":{"p":{}}})",
       "error: invalid type: map, expected a sequence at line 1 column 16"},
      {R"({"runners":{"p":[],}})", "error: trailing comma at line 1 column 20"},
      {R"({"runners":{"p":[])", "error: EOF while parsing an object at line 1 column 18"},
      {R"({"runners":{"p")", "error: EOF while parsing an object at line 1 column 15"},
      {R"({"runners":{"p" []}})", "error: expected `:` at line 1 column 17"},
      {R"({"runners":{"p":)", "error: EOF while parsing a value at line 1 column 16"},
      {R"({"runners":{p:[]}})", "error: key must be a string at line 1 column 13"},
      {R"({"runners":{"p":[] "q":[]}})", "error: expected `,` or `}` at line 1 column 20"},
  };
  expect_document_cases<ProjectUiState>(kMarks, cases);
}

TEST(AppFileRecords, OptionalRecordsAreNullOrTheRecord) {
  // The first letter decides: after `n` the reader expects the rest of `null`, so `nul}` fails at
  // the brace in column 84 and a text that ends there reports the end of input at 83. Whole
  // numbers are accepted for the bounds and written with a fraction, 100 as 100.0. The array form
  // of the bounds has no defaults, so three numbers are too few.
  const MessageCase cases[] = {
      {R"([{"context":$C,"bounds":null}])", R"([{"context":$CW,"bounds":null}])"},
      {R"([{"context":$C,"bounds":{"x":100,"y":-5e-1,"width":3,"height":4}}])",
       R"([{"context":$CW,"bounds":{"x":100.0,"y":-0.5,"width":3.0,"height":4.0}}])"},
      {R"([{"context":$C,"bounds":nul}])", "error: expected ident at line 1 column 84"},
      {R"([{"context":$C,"bounds":nul)", "error: EOF while parsing a value at line 1 column 83"},
      {R"([{"context":$C,"bounds":"b"}])",
       R"(error: invalid type: string "b", expected struct WindowBounds at line 1 column 83)"},
      {R"([{"context":$C,"bounds":{"x":"1","y":2,"width":3,"height":4}}])",
       R"(error: invalid type: string "1", expected f64 at line 1 column 88)"},
      {R"([{"context":$C,"bounds":[1,2,3]}])",
       "error: invalid length 3, expected struct WindowBounds with 4 elements "
       "at line 1 column 87"},
  };
  expect_torn_out_cases(cases);
}

TEST(AppFileRecords, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  // The project UI state is the first level; an unknown key's arrays the others.
  const auto nested = [](int levels) {
    // One level is the object and `levels - 1` are arrays, so `nested(127)` holds 126 arrays.
    // Skipping an unknown key's value still counts its depth.
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // The deepest accepted input yields the empty state, because the unknown key `x` leaves nothing
  // behind.
  EXPECT_EQ(read_document_and_write<ProjectUiState>(nested(127)), expand_marks("$E", kMarks));
  // The limit is hit at the opening bracket that would start level 128: five characters of `{"x":`
  // and then the 127th bracket give column 132.
  EXPECT_EQ(read_document_and_write<ProjectUiState>(nested(128)),
            "error: recursion limit exceeded at line 1 column 132");
  // The same where a record reads the nested value itself.
  const auto in_state = [](int levels) {
    // The list, the entry and its context take up three levels before `state` begins, so `levels -
    // 3` arrays bring the total to `levels`.
    return R"([{"context":{"kind":"node","resourceId":"r","title":"t","label":"w","state":)" +
           std::string(levels - 3, '[') + std::string(levels - 3, ']') + "}}]";
  };
  // Six characters are enough to tell success from failure, since a failed read would give
  // "error:" in the same place. The full text would only repeat the 124 nested arrays.
  EXPECT_EQ(read_torn_out_list(in_state(127)).substr(0, 6), "[{\"con");
  // The text before the arrays is 76 characters long and the 125th bracket is the one refused,
  // which gives column 201.
  EXPECT_EQ(read_torn_out_list(in_state(128)),
            "error: recursion limit exceeded at line 1 column 201");
}

TEST(AppFileRecords, ErrorsCountLinesAndColumns) {
  const MessageCase states[] = {
      {"{\n  \"runners\": {\n    \"p\": [\n      {\"id\": \"x\"}\n    ]\n  }\n}",
       "error: missing field `label` at line 4 column 17"},
  };
  expect_document_cases<ProjectUiState>(kMarks, states);
  const MessageCase cases[] = {
      {"[\r\n  {\"context\": $C,\r\n   \"bounds\": true\r\n  }\r\n]",
       "error: invalid type: boolean `true`, expected struct WindowBounds at line 3 column 17"},
  };
  expect_torn_out_cases(cases);
}

TEST(AppFileRecords, WindowContextsAndEntries) {
  // The context's array form needs seven elements, as `label` is at position 6, and only `state`
  // may be missing after it; with six, the error gives length 6. A missing `bounds` in the entry's
  // array reads as none. A kind may be written as a bare name or as an object with that one name
  // and null; a second name, an empty object or a value other than null is refused. The keys
  // inside `state` are sorted when written, although the context's own keys keep declaration
  // order.
  const MessageCase cases[] = {
      {R"([{"context":{"kind":"node","resourceId":"r","title":"t","label":"w","extra":[{}],)"
       R"("state":{"b":1,"a":[true,null]},"profileScope":"p","nodeId":null}}])",
       R"([{"context":{"kind":"node","resourceId":"r","title":"t","profileScope":"p",)"
       R"("nodeId":null,"vaultId":null,"label":"w","state":{"a":[true,null],"b":1}},)"
       R"("bounds":null}])"},
      {R"([[["note","r","t",null,null,null,"w"]]])",
       R"([{"context":{"kind":"note","resourceId":"r","title":"t","profileScope":null,)"
       R"("nodeId":null,"vaultId":null,"label":"w","state":null},"bounds":null}])"},
      {R"([[["note","r","t",null,null,null,"w",[1]],[1,2,3,4]]])",
       R"([{"context":{"kind":"note","resourceId":"r","title":"t","profileScope":null,)"
       R"("nodeId":null,"vaultId":null,"label":"w","state":[1]},"bounds":$B}])"},
      {R"([[["note","r","t",null,null,null]]])",
       "error: invalid length 6, expected struct DetachedWindowContext with 8 elements "
       "at line 1 column 33"},
      {R"([[$C,null,1]])", "error: trailing characters at line 1 column 67"},
      {R"([[$C,null,]])", "error: trailing comma at line 1 column 67"},
      {R"([{"context":{"kind":{"chat":null},"resourceId":"r","title":"t","label":"w"}}])",
       R"([{"context":{"kind":"chat","resourceId":"r","title":"t","profileScope":null,)"
       R"("nodeId":null,"vaultId":null,"label":"w","state":null},"bounds":null}])"},
      {R"([{"context":{"kind":"Layout"}}])",
       "error: unknown variant `Layout`, expected one of `terminal`, `note`, `chat`, `layout`, "
       "`node` at line 1 column 28"},
      {R"([{"context":{"kind":3}}])", "error: expected value at line 1 column 21"},
      {R"([{"context":{"kind":["chat"]}}])", "error: expected value at line 1 column 21"},
      {R"([{"context":{"kind":{"chat":null,"note":null}}}])",
       "error: expected value at line 1 column 41"},
      {R"([{"context":{"kind":{"chat":{}}}}])",
       "error: invalid type: map, expected unit at line 1 column 28"},
      {R"([{"context":{"kind":{}}}])", "error: expected value at line 1 column 22"},
      {R"([{"context":{"resourceId":"r","kind":"chat","resourceId":"s"}}])",
       "error: duplicate field `resourceId` at line 1 column 57"},
      {R"([{"context":{"kind":"chat","title":"t","label":"w"}}])",
       "error: missing field `resourceId` at line 1 column 51"},
  };
  expect_torn_out_cases(cases);
}

TEST(AppFileRecords, ProjectUsageAndCommandUsage) {
  // The state's array form takes command usage, project usage and runners in that order, and may
  // be empty because all three have defaults. A command usage entry may leave out `pinned` but not
  // `count`, so `["c"]` fails with length 1. The largest unsigned 64-bit count,
  // 18446744073709551615, is kept exactly. For a number out of range the error speaks of an
  // invalid value, for a fraction of an invalid type. An unknown key is ignored in an object, but
  // a surplus array element is an error.
  const MessageCase cases[] = {
      {R"({"project_usage":{"p":{},"q":[7],"r":{"count":2,"last_used_at_ms":-1}}})",
       R"({"command_usage":{},"project_usage":{"p":{"count":0,"last_used_at_ms":0},)"
       R"("q":{"count":7,"last_used_at_ms":0},"r":{"count":2,"last_used_at_ms":-1}},)"
       R"("runners":{}})"},
      {R"([{"p":[["c",18446744073709551615]]},{},{"p":[["i","l","c"]]}])",
       R"({"command_usage":{"p":[{"command":"c","count":18446744073709551615,"pinned":false}]},)"
       R"("project_usage":{},"runners":{"p":[{"id":"i","label":"l","command":"c","cwd":"",)"
       R"("custom":false,"pinned":false}]}})"},
      {"[]", "$E"},
      {R"({"command_usage":{"p":[{"command":"c"}]}})",
       "error: missing field `count` at line 1 column 38"},
      {R"({"command_usage":{"p":[["c"]]}})",
       "error: invalid length 1, expected struct ProjectCommandUsageEntry with 3 elements "
       "at line 1 column 28"},
      {R"({"command_usage":{"p":[["c",1,true,2]]}})",
       "error: trailing characters at line 1 column 36"},
      {R"({"project_usage":{"p":{"count":-1}}})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 33"},
      {R"({"project_usage":{"p":{"count":1.5}}})",
       "error: invalid type: floating point `1.5`, expected u64 at line 1 column 34"},
      {R"({"project_usage":{"p":{"count":null}}})",
       "error: invalid type: null, expected u64 at line 1 column 35"},
      {R"({"project_usage":{"p":{"last_used_at_ms":9223372036854775808}}})",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 60"},
      {R"({"runners":{"p":[{"id":"i","label":"l","command":"c","pinned":"yes"}]}})",
       R"(error: invalid type: string "yes", expected a boolean at line 1 column 67)"},
      {R"({"runners":{"p":[{"label":"l","command":"c"}]}})",
       "error: missing field `id` at line 1 column 44"},
      {R"({"command_usage":{},"project_usage":{},"runners":{},"extra":1})", "$E"},
      {R"([{},{},{},1])", "error: trailing characters at line 1 column 11"},
  };
  expect_document_cases<ProjectUiState>(kMarks, cases);
}

TEST(AppFileRecords, CloudAccount) {
  // The two forms are not equally lenient: `{}` reads with all three values as none, but an array
  // has to hold all three elements, with null where there is no value, so `[]` and `["t","i"]`
  // fail. An empty token is a value and stays distinct from null. The pending record requires its
  // four values in both forms. `created_at` is signed, so -5 is accepted, and 9223372036854775808
  // is one past its upper limit.
  const MessageCase cases[] = {
      {"{}", R"({"token":null,"install_id":null,"pending_oauth":null})"},
      {R"({"token":null,"x":{"a":[1]},"y":[{}]})",
       R"({"token":null,"install_id":null,"pending_oauth":null})"},
      {R"({"token":"","pending_oauth":{"client":"korvel","code_verifier":"v","state":"s",)"
       R"("created_at":-5}})",
       R"({"token":"","install_id":null,"pending_oauth":{"client":"korvel","code_verifier":"v",)"
       R"("state":"s","created_at":-5}})"},
      {R"(["t","i",["olmet","v","s",1]])",
       R"({"token":"t","install_id":"i","pending_oauth":{"client":"olmet","code_verifier":"v",)"
       R"("state":"s","created_at":1}})"},
      {R"(["t",null,null])", R"({"token":"t","install_id":null,"pending_oauth":null})"},
      {"[]",
       "error: invalid length 0, expected struct AccountFile with 3 elements at line 1 column 2"},
      {R"(["t","i"])",
       "error: invalid length 2, expected struct AccountFile with 3 elements at line 1 column 9"},
      {R"(["t","i",null,1])", "error: trailing characters at line 1 column 15"},
      {R"({"token":"a","token":"b"})", "error: duplicate field `token` at line 1 column 21"},
      {R"({"token":1})", "error: invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"pending_oauth":{"client":"c","code_verifier":"v","state":"s"}})",
       "error: missing field `created_at` at line 1 column 63"},
      {R"({"pending_oauth":["c","v","s"]})",
       "error: invalid length 3, expected struct PendingOAuth with 4 elements "
       "at line 1 column 30"},
      {R"({"pending_oauth":{"client":null}})",
       "error: invalid type: null, expected a string at line 1 column 31"},
      {R"({"pending_oauth":{"created_at":1.5}})",
       "error: invalid type: floating point `1.5`, expected i64 at line 1 column 34"},
      {R"({"pending_oauth":{"created_at":9223372036854775808}})",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 50"},
      {R"({"pending_oauth":"x"})",
       R"(error: invalid type: string "x", expected struct PendingOAuth at line 1 column 20)"},
      {"null", "error: invalid type: null, expected struct AccountFile at line 1 column 4"},
  };
  // A document that is just `null` is refused: the fields may be null, the account itself may not.
  expect_document_cases<AccountFile>(kMarks, cases);
}

TEST(AppFileRecords, DiagnosticTextHidesTheSecrets) {
  // The sample values contain digits and hyphens so that a search cannot match a field name by
  // accident: `st-7` is not found in `state`, nor `tok-123` in `token`.
  auto account = codec::read_json_text_document<AccountFile>(
      R"({"token":"tok-123","install_id":"id-9","pending_oauth":)"
      R"({"client":"korvel","code_verifier":"ver-456","state":"st-7","created_at":1}})");
  // This check has to end the test on failure, because the next statement dereferences the result,
  // which holds no account if the read failed.
  ASSERT_TRUE(account);
  const std::string shown = codec::diagnostic_text(*account);
  // The token and the code verifier must not appear in the diagnostic text, including the verifier
  // that sits in the nested record.
  EXPECT_EQ(shown.find("tok-123"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("ver-456"), std::string::npos) << shown;
  // The install id and the pending state are expected to appear. Without these two checks, an
  // empty diagnostic text would pass the test.
  EXPECT_NE(shown.find("id-9"), std::string::npos) << shown;
  EXPECT_NE(shown.find("st-7"), std::string::npos) << shown;
}

}  // namespace
}  // namespace korvel::testing
