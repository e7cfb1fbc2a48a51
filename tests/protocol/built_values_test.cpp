// Values built in code, written as JSON text: over the tests' own schema a body present as null,
// bytes in base64 and floating-point numbers that are not finite; and the result records of
// desktop commands, whose keys are written in their declared order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "protocol/codec/entry.h"
#include "protocol/factory.h"
#include "protocol/json/timestamp.h"
#include "protocol/messages.h"
#include "protocol/updates.h"
#include "tests/protocol/case_file.h"
#include "testschema/messages.h"
#include "testschema/rules.h"

namespace korvel::testing {
namespace {

using Upload = testschema::ClientMessage::Upload;

// The tests' own request (schema/rules.ks) with its name and what `set` sets, written.
template <class Set>
std::string write_upload(Set set) {
  // Value-initialised, so a field that `set` leaves alone is written with its default, such as
  // offset 0 or empty data.
  Upload upload{};
  upload.name = "p";
  set(upload);
  return testschema::write_client_message_json(testschema::ClientMessage{upload});
}

// A body that is present but JSON null is written as null; read from text, null is no body.
TEST(BuiltValues, BodyPresentAsNull) {
  // The assignment fills the optional body with a JSON null, so the key is written, between
  // node_id and offset. With no body at all the key is left out, while node_id without a value
  // still appears as null: the two fields follow different rules.
  EXPECT_EQ(write_upload([](Upload& u) { u.body = json::Value(nullptr); }),
            R"({"type":"upload","name":"p","node_id":null,"body":null,"offset":0,"speed":0.0,)"
            R"("data":"","last":false})");
  EXPECT_EQ(write_upload([](Upload& u) { u.body.reset(); }),
            R"({"type":"upload","name":"p","node_id":null,"offset":0,"speed":0.0,"data":"",)"
            R"("last":false})");
}

// Bytes in standard base64 with "=" padding.
TEST(BuiltValues, BytesInBase64) {
  // `end` is the tail of the expected text. The two bytes of "hi" take one "="; the single byte
  // 0xff takes two, and its "/" tells the standard alphabet from the URL-safe one, which has "_"
  // there. No bytes give an empty string, not null.
  const struct {
    std::string bytes;
    std::string end;
  } cases[] = {
      {"hi", R"("data":"aGk=","last":false})"},
      {std::string("\xff", 1), R"("data":"/w==","last":false})"},
      {"", R"("data":"","last":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_upload([&](Upload& u) {
                u.offset = 4096;
                u.data.data.assign(c.bytes.begin(), c.bytes.end());
                // True for the empty case alone, which is why its tail differs in `last` too.
                u.last = c.bytes.empty();
              }),
              R"({"type":"upload","name":"p","node_id":null,"offset":4096,"speed":0.0,)" + c.end);
  }
}

TEST(BuiltValues, NumberThatIsNotFiniteIsWrittenAsNull) {
  const auto write_speed = [](float speed) {
    return write_upload([&](Upload& u) { u.speed = speed; });
  };
  // The key stays and null takes the number's place, since JSON has no form for NaN or infinity.
  const std::string expected_null =
      R"({"type":"upload","name":"p","node_id":null,"offset":0,"speed":null,"data":"","last":false})";
  EXPECT_EQ(write_speed(NAN), expected_null);
  EXPECT_EQ(write_speed(INFINITY), expected_null);
  // These are the shortest digits that give the same float back. Widened to double first, 0.1f
  // would come out as 0.10000000149011612.
  EXPECT_EQ(
      write_speed(0.1f),
      R"({"type":"upload","name":"p","node_id":null,"offset":0,"speed":0.1,"data":"","last":false})");
}

// The share a node created, handed to the front end with its link.
TEST(BuiltValues, ShareCreatedResultForTheFrontEnd) {
  // Order matters: with $SHARE first, "$SHAREOUT" would turn into the share's text followed by
  // "OUT". $A, $B and $T come last because the two longer texts contain them and each mark is
  // replaced in a pass of its own.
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
  // The share is read from its short form, so the keys missing there must come out as the nulls,
  // empty lists and false of $SHAREOUT.
  auto m = read_server_message(expand_marks(
      R"({"type":"factory_share_created","request_id":"q","share":$SHARE,"link":"x"})", marks));
  ASSERT_TRUE(m);
  auto created = m->get<ServerMessage::FactoryShareCreated>();
  // The link is given here, not taken from the message's "x"; its quotes and its backslash must
  // each gain a backslash in the JSON text.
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
  // Times that were not set are written as null instead of being left out.
  EXPECT_EQ(codec::to_json_text(created),
            R"({"token":{"id":"abc","label":"phone","scopes":["read"],)"
            R"("created_at":"2025-01-15T10:30:00Z","last_used_at":null,"expires_at":null,)"
            R"("revoked_at":null},"secret":"a\"b\\c"})");

  // build_date and signatures stay unset and still appear, as "" and [].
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
  // 4294967295 is the largest unsigned 32-bit value; passed through a signed 32-bit integer it
  // would show as -1.
  EXPECT_EQ(codec::to_json_text(proto::RemoteManifestSummary{"2.0", "2026-01-02", 4294967295u}),
            R"({"version":"2.0","build_date":"2026-01-02","artifact_count":4294967295})");
}

}  // namespace
}  // namespace korvel::testing
