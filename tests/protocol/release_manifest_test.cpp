// A release manifest read from the text of a response body: build dates as text that may be
// absent but not null, sizes as plain unsigned integers, keys compared exactly and given once,
// every error with the line and column where reading stopped.
#include "protocol/release_manifest.h"
#include "protocol/updates.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A": an artifact's keys other than its size and signatures.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$A",
     R"("kind":"cli","platform":"linux-x64","filename":"f","sha256":"s","url":"u","version":"1")"},
};

// Each case pairs an input with the exact text written back or the whole error message, so both
// wording and position are pinned. The second table reads one artifact on its own, which lets
// number and variant errors be tried without a document around them.
TEST(ReleaseManifest, ReadsFromItsText) {
  // Where reading stops depends on the error. A null build date is consumed first and ends at
  // column 32, its last letter; a map in place of the artifacts is refused at column 27, the colon
  // before its brace; a missing key is noticed only at the closing brace. In list form `["1"]`
  // reports length 2, not 1, because the absent build date takes its position as an empty string
  // before the artifacts are missed. Unknown keys are skipped, yet their values must still be well
  // formed.
  const MessageCase manifests[] = {
      {R"({"version":"1","artifacts":[],"x":{"a":[1,{"b":[]}]}})",
       R"({"version":"1","build_date":"","artifacts":[]})"},
      {"{\"version\":\"1\",\"artifacts\":[]}\n\n",
       R"({"version":"1","build_date":"","artifacts":[]})"},
      {R"({"version":"1","artifacts":[{$A,"size":512,"signatures":[{"key_id":"k","sig":"s","x":1}]}]})",
       R"({"version":"1","build_date":"","artifacts":[{"kind":"cli","platform":"linux-x64",)"
       R"("filename":"f","sha256":"s","size":512,"url":"u","build_date":"","version":"1",)"
       R"("signatures":[{"key_id":"k","sig":"s"}]}]})"},
      {R"({"version":"1","build_date":null,"artifacts":[]})",
       "error: invalid type: null, expected a string at line 1 column 32"},
      {R"({"version":"1","artifacts":[{$A,"size":512,"build_date":null,"signatures":[]}]})",
       "error: invalid type: null, expected a string at line 1 column 145"},
      {R"({"version":"1","artifacts":[{$A,"size":512}]})",
       "error: missing field `signatures` at line 1 column 128"},
      {R"({"version":"1","artifacts":[{"kind":"cli","filename":"f"}]})",
       "error: missing field `platform` at line 1 column 57"},
      {R"({"version":"1","artifacts":[{$A,"size":512,"signatures":[{"key_id":"k"}]}]})",
       "error: missing field `sig` at line 1 column 156"},
      {R"({"version":"1","version":"2","artifacts":[]})",
       "error: duplicate field `version` at line 1 column 25"},
      {R"({"Version":"1","artifacts":[]})", "error: missing field `version` at line 1 column 30"},
      {R"({"version":"1","artifacts":[],"x":[1,2})",
       "error: expected `,` or `]` at line 1 column 39"},
      {R"({"version":"1","artifacts":[]} {})", "error: trailing characters at line 1 column 32"},
      {R"(["1","",[]])", R"({"version":"1","build_date":"","artifacts":[]})"},
      {R"(["1"])",
       "error: invalid length 2, expected struct RemoteUpdateManifest with 3 elements at line 1 "
       "column 5"},
      {R"(["1","",[],])", "error: trailing comma at line 1 column 12"},
      {R"(["1","",[],{}])", "error: trailing characters at line 1 column 12"},
      {R"(["1","",[])", "error: EOF while parsing a list at line 1 column 10"},
      {R"({"version":"1","artifacts":[{$A,"size":512,"signatures":[],}]})",
       "error: trailing comma at line 1 column 145"},
      {R"({"version":"1","artifacts":{}})",
       "error: invalid type: map, expected a sequence at line 1 column 27"},
      {R"({"version":"1","artifacts":[],"x":[)",
       "error: EOF while parsing a list at line 1 column 35"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"7",
       "error: invalid type: integer `7`, expected struct RemoteUpdateManifest at line 1 column 1"},
  };
  // Columns count the text after "$A" has become its 87 characters. Without signatures, 29
  // characters stand before the mark and 11 after it, so the closing brace is column 128. A longer
  // or shorter "$A" moves the columns of both tables.
  expect_document_cases<proto::RemoteUpdateManifest>(kMarks, manifests);
  // A size must be written as an integer: `5e2` is refused although it equals 500, and is shown as
  // `500.0`. `{"cli":null}` is another spelling of the kind `"cli"`, so that case gets past the
  // kind and fails at the closing brace for the platform.
  const MessageCase sizes[] = {
      {R"({$A,"signatures":[],"size":-1})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 114"},
      {R"({$A,"signatures":[],"size":1.5})",
       "error: invalid type: floating point `1.5`, expected u64 at line 1 column 115"},
      {R"({$A,"signatures":[],"size":5e2})",
       "error: invalid type: floating point `500.0`, expected u64 at line 1 column 115"},
      {R"({$A,"signatures":[],"size":"512"})",
       R"(error: invalid type: string "512", expected u64 at line 1 column 117)"},
      {R"({"kind":"tool","signatures":[]})",
       "error: unknown variant `tool`, expected one of `daemon`, `cli`, `app_installer`, "
       "`android_apk` at line 1 column 14"},
      {R"({"kind":{"cli":null},"signatures":[]})",
       "error: missing field `platform` at line 1 column 37"},
      {R"({"kind":7})", "error: expected value at line 1 column 9"},
  };
  expect_document_cases<proto::RemoteArtifact>(kMarks, sizes);
}

}  // namespace
}  // namespace korvel::testing
