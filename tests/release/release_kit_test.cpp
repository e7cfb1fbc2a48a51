// The release test kit: manifests signed by korvel-release-sign verify with the test key over the
// canonical text, and the loopback release server misbehaves as asked.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "identity/ed25519_sign.h"
#include "protocol/json/value.h"
#include "release/http/http_client.h"
#include "release/release_signing.h"
#include "tests/net/support.h"
#include "tests/release/release_server_child.h"

namespace korvel::release {
namespace {

using TempFolder = net::testing::TempDir;

// The expected text is written out in full because a signature covers exactly these bytes: a
// header line, then one key=value line per field in a fixed order, each ended by a newline. An
// empty build_date keeps its line, so the text always has the same number of lines.
TEST(ReleaseSigning, CanonicalTextAndItsChecks) {
  const std::string sha(64, 'a');
  const ArtifactFields fields{"cli", "windows-x64", "1.2.3", "korvel.exe", sha, 10, ""};
  auto text = artifact_signing_message(fields);
  ASSERT_TRUE(text) << text.error().full_text();
  EXPECT_EQ(*text,
            "korvel-release-artifact v1\nkind=cli\nplatform=windows-x64\nversion=1.2.3\n"
            "filename=korvel.exe\nsha256=" +
                sha + "\nsize=10\nbuild_date=\n");
  // A row pairs the input with the whole error text, so rewording a message means changing its row
  // here too.
  struct Case {
    ArtifactFields fields;
    std::string error;
  };
  // One character past the longest platform accepted, which is the 32 characters tried further
  // down.
  const std::string too_long_platform(33, 'p');
  // A field is a view: its text lives as long as the cases.
  const std::string short_sha = sha.substr(1);
  // With short_sha this brackets the length: 63 and 65 characters are both refused, while the 64
  // of sha pass.
  const std::string long_sha = sha + "a";
  const std::string capital_sha = std::string(63, 'a') + "A";
  // Each row spoils one field and leaves the others valid, so the error can come only from that
  // field's check. The prefix shows how far the checks got: a bad platform is reported under "cli"
  // alone, and later fields under "cli/p", once the platform is known to be good.
  const std::vector<Case> refused = {
      {{"cli", "-x", "1.2.3", "f", sha, 1, ""}, "cli: invalid platform \"-x\""},
      {{"cli", too_long_platform, "1.2.3", "f", sha, 1, ""},
       "cli: invalid platform \"" + too_long_platform + "\""},
      {{"cli", "p", "1.02.3", "f", sha, 1, ""},
       "cli/p: invalid version \"1.02.3\" (expected X.Y.Z without leading zeros)"},
      {{"cli", "p", "1.2.3", ".f", sha, 1, ""}, "cli/p: invalid filename \".f\""},
      {{"cli", "p", "1.2.3", "f", "AB", 1, ""},
       "cli/p: sha256 must be 64 lowercase hex characters, got \"AB\""},
      {{"cli", "p", "1.2.3", "f", short_sha, 1, ""},
       "cli/p: sha256 must be 64 lowercase hex characters, got \"" + short_sha + "\""},
      {{"cli", "p", "1.2.3", "f", long_sha, 1, ""},
       "cli/p: sha256 must be 64 lowercase hex characters, got \"" + long_sha + "\""},
      {{"cli", "p", "1.2.3", "f", capital_sha, 1, ""},
       "cli/p: sha256 must be 64 lowercase hex characters, got \"" + capital_sha + "\""},
      {{"cli", "p", "1.2.3", "f", sha, 0, ""}, "cli/p: size must be from 1 to 536870912, got 0"},
      {{"cli", "p", "1.2.3", "f", sha, 536870913, ""},
       "cli/p: size must be from 1 to 536870912, got 536870913"},
      {{"cli", "p", "1.2.3", "f", sha, 1, "2024-01-01 00:00:00Z"},
       "cli/p: build_date must be empty or YYYY-MM-DDTHH:MM:SSZ, got \"2024-01-01 00:00:00Z\""},
  };
  // The bounds themselves are taken.
  const std::string longest_platform(32, 'p');
  EXPECT_TRUE(artifact_signing_message({"cli", longest_platform, "1.2.3", "f", sha, 1, ""}));
  // 536870912 is 512 * 1024 * 1024. This size passes, and the row above with one byte more is
  // refused.
  EXPECT_TRUE(artifact_signing_message({"cli", "p", "1.2.3", "f", sha, 536870912, ""}));
  for (const auto& c : refused) {
    auto refused_text = artifact_signing_message(c.fields);
    ASSERT_FALSE(refused_text);
    EXPECT_EQ(refused_text.error().full_text(), c.error);
  }
}

// A signature is its 128 lowercase hex characters exactly: one short, one more (even a hex
// digit) or a capital is refused, though the rest is the true signature.
TEST(ReleaseSigning, ASignatureIsExactlyItsHexCharacters) {
  // A fixed secret gives the same signature on every run, since Ed25519 signing uses no
  // randomness. A failure here can therefore be repeated.
  SecretKey secret{};
  secret[0] = 7;
  const PublicKey key = ed25519_public_of(secret);
  const std::string message = "korvel-release-artifact v1\nkind=cli\n";
  const std::string sig = sign_release_message(secret, message);
  // An Ed25519 signature is 64 bytes, hence 128 hex characters. The check must stop the test,
  // because the altered copies below are cut from and added to this string.
  ASSERT_EQ(sig.size(), 128u);
  EXPECT_TRUE(verify_release_signature(key, message, sig));
  std::string capital = sig;
  capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
  // If the signature starts with a digit, toupper changes nothing and the copy would still be
  // valid. For example, "3f..." becomes "Gf...", which is not hex at all, while "bf..." has
  // already become "Bf...".
  if (capital == sig) capital[0] = 'G';
  for (const std::string& refused : {sig.substr(0, 127), sig + "0", sig + " ", capital}) {
    EXPECT_FALSE(verify_release_signature(key, message, refused)) << refused;
  }
}

TEST(ReleaseSigning, TheTestKeyIsTrustedHereAndRefusedInAPinnedList) {
  const auto key = test_release_public_key();
  ASSERT_TRUE(key.has_value());
  // The id is computed from the key itself, so this ties the constant to the key that the test
  // build really uses. If either one changes alone, the comparison fails.
  EXPECT_EQ(release_key_id(*key), kPublishedTestKeyId);
  // The second argument is the entry's position in the key list and serves the message: 1 comes
  // back as "keys[1]".
  auto refused = refuse_published_test_key(kPublishedTestKeyId, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(),
            "keys[1] pins the published test key; production keys must never include it");
  EXPECT_TRUE(refuse_published_test_key("0123456789abcdef", 0));
}

// Runs the signing program as a separate process on a manifest with two records, then rebuilds
// each record's canonical text from the rewritten manifest and checks the signature against it.
// That proves signer and verifier agree on the text, not merely that a signature was written.
TEST(ReleaseSign, SignsEveryRecordAndFillsTheFilesItFinds) {
  TempFolder dir;
  std::ofstream(dir.path() / "korvel.exe", std::ios::binary) << "program bytes";
  const std::filesystem::path manifest = dir.path() / "manifest.json";
  // The first record leaves hash and size blank, to be filled from korvel.exe in the folder. The
  // second names a file that is not there, so its given hash and size are signed as they stand.
  // The unnamed stream closes at the end of the statement, so the text is on disk before the
  // command reads it.
  std::ofstream(manifest) << R"({"version":"1.2.3","artifacts":[
    {"kind":"cli","platform":"windows-x64","filename":"korvel.exe","sha256":"","size":0,
     "url":"korvel.exe","version":"1.2.3","signatures":[]},
    {"kind":"daemon","platform":"linux-x64","filename":"korveld","sha256":")" +
                                 std::string(64, 'b') +
                                 R"(","size":5,"url":"x","version":"1.2.4",
     "build_date":"2026-01-02T03:04:05Z","signatures":[{"key_id":"x","sig":"y"}]}]})";
  const std::string command = std::string(KORVEL_RELEASE_SIGN) + " --manifest " +
                              manifest.string() + " --artifacts-dir " + dir.path().string();
  ASSERT_EQ(std::system(command.c_str()), 0);

  auto parsed = json::parse_value(read_file(manifest));
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const json::Array& artifacts = parsed->as_object().find("artifacts")->as_array();
  ASSERT_EQ(artifacts.size(), 2u);
  // A missing or non-string field reads as an empty string. The first record has no build_date,
  // and the empty text is exactly what the canonical form takes for it.
  const auto text = [](const json::Value& record, const char* key) {
    const json::Value* v = record.as_object().find(key);
    return v != nullptr && v->kind() == json::Kind::String ? v->as_string() : std::string();
  };
  // "program bytes" is 13 characters, written without a newline. The size and the hash below
  // change with any edit to that text.
  EXPECT_EQ(artifacts[0].as_object().find("size")->as_u64(), 13u);
  EXPECT_EQ(text(artifacts[0], "sha256"),
            "d65a3f878bd10ea32143bb3168cf9747b1927b358b3da52dc4d616eebb40b7cc");
  for (const json::Value& record : artifacts) {
    const json::Array& signatures = record.as_object().find("signatures")->as_array();
    // The second record arrived with a signature from key "x". Finding one entry, now under the
    // test key's id, shows that signing replaces the old list instead of adding to it.
    ASSERT_EQ(signatures.size(), 1u);
    EXPECT_EQ(text(signatures[0], "key_id"), kPublishedTestKeyId);
    ArtifactFields fields{text(record, "kind"),      text(record, "platform"),
                          text(record, "version"),   text(record, "filename"),
                          text(record, "sha256"),    record.as_object().find("size")->as_u64(),
                          text(record, "build_date")};
    // Fields are views: keep the texts alive for the call.
    const std::string kind = text(record, "kind"), platform = text(record, "platform"),
                      version = text(record, "version"), filename = text(record, "filename"),
                      sha256 = text(record, "sha256"), date = text(record, "build_date");
    // Only size, a plain number, is carried over from the first value. Its text views pointed at
    // temporaries that ended with that statement, so they must not be read; the named strings
    // replace them.
    fields = {kind, platform, version, filename, sha256, fields.size, date};
    auto message = artifact_signing_message(fields);
    ASSERT_TRUE(message) << message.error().full_text();
    const std::string sig = text(signatures[0], "sig");
    EXPECT_TRUE(verify_release_signature(*test_release_public_key(), *message, sig));
    // The new version is itself valid, so a canonical text exists and can be dereferenced below.
    // The old signature must then fail because the version is part of the signed text.
    fields.version = "9.9.9";
    EXPECT_FALSE(verify_release_signature(*test_release_public_key(),
                                          *artifact_signing_message(fields), sig));
  }

  // Opening the stream empties the manifest first. The same command must now report failure
  // through its exit status, which is what a calling script sees.
  std::ofstream(manifest) << "{not json";
  EXPECT_NE(std::system(command.c_str()), 0);
}

// Each mode gets its own child server, port and log, all alive until the test ends. The folder is
// declared first and so destroyed last, after the servers that read from it and write their logs
// there have been stopped.
TEST(ReleaseServer, ServesMisbehavesAndShowsWhereTheTokenWent) {
  TempFolder dir;
  std::ofstream(dir.path() / "a.bin", std::ios::binary) << "0123456789";
  const http::HttpClient client({"korvel-test", 5, 20});
  const http::SensitiveValue bearer("Bearer secret-token");
  // The options hold the address of bearer, so bearer must outlive every request made with them.
  const http::RequestOptions with_token{&bearer, {}};

  // The constructor waits for the child to log its port, trying up to 1500 times with 20 ms
  // pauses, so base() can be used on the next line.
  ReleaseServer normal(dir.path(), "", dir.path() / "normal.log");
  auto body = client.get(normal.base() + "/a.bin", with_token);
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_EQ(body->body, "0123456789");

  ReleaseServer longer(dir.path(), "--mode longer", dir.path() / "longer.log");
  auto more = client.get(longer.base() + "/a.bin");
  ASSERT_TRUE(more);
  // The file has 10 bytes, yet the get succeeds with 11. A caller that knows the expected size has
  // to compare it itself.
  EXPECT_EQ(more->body.size(), 11u);

  ReleaseServer short_body(dir.path(), "--mode wrong-length", dir.path() / "short.log");
  // Here the transfer itself has to fail, unlike in the longer mode, where it succeeds with a
  // wrong body.
  EXPECT_FALSE(client.get(short_body.base() + "/a.bin").ok());

  ReleaseServer drip(dir.path(), "--mode drip --drip-ms 5", dir.path() / "drip.log");
  auto dripped = client.get(drip.base() + "/a.bin");
  ASSERT_TRUE(dripped);
  EXPECT_EQ(dripped->body, "0123456789");

  ReleaseServer missing(dir.path(), "--mode 404", dir.path() / "missing.log");
  auto gone = client.get(missing.base() + "/a.bin");
  // An HTTP error status is not a failed get: the result holds a response, and callers must look
  // at its status before using the body.
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);

  ReleaseServer other(dir.path(), "", dir.path() / "other.log");
  // The target server must be started first, because its port is known only once it listens and
  // goes into this server's command line.
  ReleaseServer redirect(dir.path(), "--mode redirect --redirect-to " + other.base(),
                         dir.path() / "redirect.log");
  // Another port is another origin: the token must not follow the redirect.
  auto moved = client.get(redirect.base() + "/a.bin", with_token);
  // The redirecting server was asked, and the file's text came back, so the client did follow the
  // redirect. Without this, the missing token in the second log would prove nothing.
  ASSERT_TRUE(moved) << moved.error().full_text();
  EXPECT_EQ(moved->body, "0123456789");
  // The first server must have seen the token. Only then does "false" in the other log mean that
  // the client dropped it on the way, and not that it was never sent.
  EXPECT_NE(read_file(dir.path() / "redirect.log").find(R"("authorization": true)"),
            std::string::npos);
  EXPECT_NE(read_file(dir.path() / "other.log").find(R"("authorization": false)"),
            std::string::npos)
      << read_file(dir.path() / "other.log");
  EXPECT_NE(read_file(dir.path() / "normal.log").find(R"("authorization": true)"),
            std::string::npos);
}

}  // namespace
}  // namespace korvel::release
