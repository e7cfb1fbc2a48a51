// The document road against the buffered road of node messages: on every text cut from a few
// documents, the document road either fails where it stopped or reads what the buffered road
// reads. (The shapes a whole document may hold are cases in cases/document_road.cases.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/app_files.h"
#include "protocol/codec/document.h"
#include "protocol/codec/entry.h"
#include "protocol/release_manifest.h"
#include "protocol/ssh.h"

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

}  // namespace
}  // namespace korvel::testing
