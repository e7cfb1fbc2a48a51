// Shapes that a whole document may hold beside those the desktop's files use: an internally
// tagged value whose tag comes last or first or in an array, and keys written with escapes.
// And the document road against the buffered road of node messages: on every text cut from a
// few documents, the document road either fails where it stopped or reads what the buffered
// road reads.
#include <string>
#include <vector>

#include "protocol/app_files.h"
#include "protocol/release_manifest.h"
#include "protocol/ssh.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// What is wrong with reading `text` as a whole document, or "".
template <class T>
std::string document_problem(const std::string& text) {
  auto document = codec::read_json_text_document<T>(text);
  if (!document) {
    if (!document.error().has_position()) return "no position: " + document.error().message;
    return "";
  }
  auto buffered = codec::read_json_text<T>(text);
  if (!buffered) return "the buffered road refuses: " + buffered.error().message;
  if (!(*buffered == *document)) return "the buffered road reads another value";
  return "";
}

// Every prefix of `text` and `text` without any one of its bytes.
std::vector<std::string> cuts(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i <= text.size(); ++i) out.push_back(text.substr(0, i));
  for (std::size_t i = 0; i < text.size(); ++i)
    out.push_back(text.substr(0, i) + text.substr(i + 1));
  return out;
}

template <class T>
void expect_cuts_agree(const std::string& text) {
  for (const std::string& cut : cuts(text)) EXPECT_EQ(document_problem<T>(cut), "") << cut;
}

TEST(DocumentRoad, AgreesWithTheBufferedRoadOnEveryCut) {
  expect_cuts_agree<proto::AccountFile>(
      R"({"token":"t","x":[1,{"y":null}],"pending_oauth":["korvel","v","s",-1]})");
  expect_cuts_agree<proto::ProjectUiState>(
      R"({"command_usage":{"p":[{"command":"c","count":1,"pinned":true}]},)"
      R"("project_usage":{"p":[2,-3]},"runners":{"b":[["i","l","c","/",true]],"a":[]}})");
  expect_cuts_agree<std::vector<proto::TornOutEntry>>(
      R"([{"context":{"kind":{"layout":null},"resourceId":"r","title":"t","profileScope":"p",)"
      R"("label":"w","state":{"a":[1,2.5,"é"]}},"bounds":{"x":1,"y":2.5,"width":3e2,)"
      R"("height":4}},[["node","r","t",null,null,null,"w"]]])");
  expect_cuts_agree<proto::RemoteUpdateManifest>(
      R"({"version":"1","artifacts":[{"kind":"cli","platform":"p","filename":"f","sha256":"s",)"
      R"("size":512,"url":"u","version":"1","signatures":[{"key_id":"k","sig":"s"}]}]})");
  expect_cuts_agree<proto::SshAuthMethod>(R"({"key_path":"k","method":"key_file","x":[]})");
}

TEST(DocumentRoad, TaggedValuesAreReadWhereverTheirTagStands) {
  const MessageCase cases[] = {
      {R"({"key_path":"k","method":"key_file"})",
       R"({"method":"key_file","key_path":"k","passphrase_set":false})"},
      {R"({"\u006dethod":"agent","x":[{}]})", R"({"method":"agent"})"},
      {R"(["key_file","k",true])", R"({"method":"key_file","key_path":"k","passphrase_set":true})"},
      {" {\"method\":\"key_file\"}", "error: missing field `key_path` at line 1 column 22"},
      {R"({"method":"agent","method":"agent"})",
       "error: duplicate field `method` at line 1 column 35"},
      {R"({"method":"ssh"})",
       "error: unknown variant `ssh`, expected one of `agent`, `key_file`, `key_stored`, "
       "`password`, `saved_key`, `saved_password` at line 1 column 16"},
      {R"("agent")",
       R"(error: invalid type: string "agent", expected internally tagged enum SshAuthMethod )"
       "at line 1 column 7"},
      {R"({"method":"agent"} x)", "error: trailing characters at line 1 column 20"},
      {R"({"method":"agent")", "error: EOF while parsing an object at line 1 column 17"},
      {R"({"method":"agent",})", "error: trailing comma at line 1 column 19"},
  };
  expect_document_cases<proto::SshAuthMethod>({}, cases);
}

}  // namespace
}  // namespace korvel::testing
