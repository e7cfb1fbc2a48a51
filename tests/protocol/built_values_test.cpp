// Values the programs build in code, written as JSON text: a body present as null, bytes in
// base64, floating-point numbers that are not finite, and the result records of desktop
// commands, whose keys are written in their declared order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "protocol/azure_devops.h"
#include "protocol/codec/entry.h"
#include "protocol/factory.h"
#include "protocol/json/timestamp.h"
#include "protocol/knowledge.h"
#include "protocol/messages.h"
#include "protocol/sessions.h"
#include "protocol/updates.h"
#include "tests/protocol/case_file.h"

namespace korvel::testing {
namespace {

// A body that is present but JSON null is written as null; read from text, null is no body.
TEST(BuiltValues, PluginRequestBodyPresentAsNull) {
  proto::ClientMessage::AzureDevopsPluginRequest request{};
  request.plugin_id = "p";
  request.org = "o";
  request.method = proto::AzureDevopsPluginMethod::Delete;
  request.path = "x";
  request.body = json::Value(nullptr);
  EXPECT_EQ(write_client_message_json(ClientMessage{request}),
            R"({"type":"azure_devops_plugin_request","plugin_id":"p",)"
            R"("account_id":"00000000-0000-0000-0000-000000000000","org":"o","method":"DELETE",)"
            R"("path":"x","body":null,"json_patch":false})");
  request.body.reset();
  EXPECT_EQ(write_client_message_json(ClientMessage{request}),
            R"({"type":"azure_devops_plugin_request","plugin_id":"p",)"
            R"("account_id":"00000000-0000-0000-0000-000000000000","org":"o","method":"DELETE",)"
            R"("path":"x","json_patch":false})");
}

// The chunk's bytes in standard base64 with "=" padding.
TEST(BuiltValues, UploadChunkData) {
  const std::pair<std::string, std::string> cases[] = {
      {"hi", R"("data":"aGk=","last":false})"},
      {std::string("\xff", 1), R"("data":"/w==","last":false})"},
      {"", R"("data":"","last":true})"},
  };
  for (const auto& [bytes, end] : cases) {
    proto::ClientMessage::StageUploadChunk chunk{};
    chunk.request_id = "r";
    chunk.offset = 4096;
    chunk.data.data.assign(bytes.begin(), bytes.end());
    chunk.last = bytes.empty();
    EXPECT_EQ(write_client_message_json(ClientMessage{chunk}),
              R"({"type":"stage_upload_chunk","request_id":"r",)"
              R"("upload_id":"00000000-0000-0000-0000-000000000000","offset":4096,)" +
                  end);
  }
}

TEST(BuiltValues, SpeedThatIsNotFiniteIsWrittenAsNull) {
  const auto write_speak = [](float speed) {
    proto::ClientMessage::VoiceSpeak speak{};
    speak.request_id = "r";
    speak.text = "hi";
    speak.speed = speed;
    return write_client_message_json(ClientMessage{speak});
  };
  const std::string expected_null =
      R"({"type":"voice_speak","request_id":"r","node_id":null,"voice_id":null,"language":null,"text":"hi","speed":null})";
  EXPECT_EQ(write_speak(NAN), expected_null);
  EXPECT_EQ(write_speak(INFINITY), expected_null);
  EXPECT_EQ(
      write_speak(0.1f),
      R"({"type":"voice_speak","request_id":"r","node_id":null,"voice_id":null,"language":null,"text":"hi","speed":0.1})");
}

// The share a node created, handed to the front end with its link.
TEST(BuiltValues, ShareCreatedResultForTheFrontEnd) {
  const std::pair<std::string_view, std::string_view> marks[] = {
      {"$SHAREOUT",
       R"({"id":"$A","role":"home","name":"n","home":{"label":"l","node_id":"$B","identity":"i",)"
       R"("addresses":[],"tunnel_endpoint_id":null,"relay_url":null},"guest":null,)"
       R"("account_ids":[],"project_ids":[],"partner_users":[],"created_at":"$T",)"
       R"("invite_expires_at":null,"accepted_at":null,"revoked_at":null,"connected":false,)"
       R"("last_error":null,"updated_at":"$T"})"},
      {"$SHARE",
       R"({"id":"$A","role":"home","name":"n","home":{"label":"l","node_id":"$B","identity":"i"},)"
       R"("created_at":"$T","updated_at":"$T"})"},
      {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
      {"$B", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
      {"$T", "2025-01-15T10:30:00Z"},
  };
  auto m = read_server_message(expand_marks(
      R"({"type":"factory_share_created","request_id":"q","share":$SHARE,"link":"x"})", marks));
  ASSERT_TRUE(m);
  auto created = m->get<ServerMessage::FactoryShareCreated>();
  EXPECT_EQ(
      codec::to_json_text(proto::FactoryShareCreatedResult{std::move(created.share),
                                                           R"(korvel://factory-share?n="a"\b)"}),
      expand_marks(R"({"share":$SHAREOUT,"link":"korvel://factory-share?n=\"a\"\\b"})", marks));
}

TEST(BuiltValues, FrontEndResultsWrittenWithEveryKeyInOrder) {
  proto::WatchTokenCreatedResult created;
  created.token.id = "abc";
  created.token.label = "phone";
  created.token.scopes = {proto::WatchScope::Read};
  created.secret = R"(a"b\c)";
  auto at = json::parse_timestamp("2025-01-15T10:30:00Z");
  ASSERT_TRUE(at);
  created.token.created_at = *at;
  EXPECT_EQ(codec::to_json_text(created),
            R"({"token":{"id":"abc","label":"phone","scopes":["read"],)"
            R"("created_at":"2025-01-15T10:30:00Z","last_used_at":null,"expires_at":null,)"
            R"("revoked_at":null},"secret":"a\"b\\c"})");

  proto::UpdateDownloadResult download;
  download.artifact.kind = proto::ClientArtifactKind::AppInstaller;
  download.artifact.platform = "windows-x64";
  download.artifact.version = "1.2.0";
  download.artifact.sha256 = "ab";
  download.artifact.size = 7;
  download.artifact.filename = "setup.exe";
  download.path = R"(C:\Users\me\setup.exe)";
  EXPECT_EQ(codec::to_json_text(download),
            R"({"artifact":{"kind":"app_installer","platform":"windows-x64","version":"1.2.0",)"
            R"("sha256":"ab","size":7,"build_date":"","filename":"setup.exe","signatures":[]},)"
            R"("path":"C:\\Users\\me\\setup.exe"})");

  EXPECT_EQ(codec::to_json_text(proto::RemoteManifestSummary{"2.0", "", 0}),
            R"({"version":"2.0","build_date":"","artifact_count":0})");
  EXPECT_EQ(codec::to_json_text(proto::RemoteManifestSummary{"2.0", "2026-01-02", 4294967295u}),
            R"({"version":"2.0","build_date":"2026-01-02","artifact_count":4294967295})");
}

}  // namespace
}  // namespace korvel::testing
