// korvel-release-sign --manifest M [--artifacts-dir D]: signs a release manifest with the release
// test key, for tests of the update code. For every artifact record whose "filename" exists in D
// it sets "sha256" and "size" from that file; then every record's "signatures" becomes one
// signature by the test key over the record's canonical text. M is written back in place.
// Prints nothing on success; errors name the manifest.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/cryptography/crypto_primitives.h"
#include "core/files/path_name.h"
#include "core/result/result_try.h"
#include "protocol/json/value.h"
#include "release/release_signing.h"

namespace {

using namespace korvel;

int fail(const std::string& text) {
  std::fprintf(stderr, "korvel-release-sign: %s\n", text.c_str());
  return 1;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string sha256_of(std::string_view bytes) {
  const crypto::Digest256 digest = crypto::sha256_of(crypto::bytes_of(bytes));
  return release::hex_lower(digest.data(), digest.size());
}

std::string text_member(const json::Object& record, std::string_view key) {
  const json::Value* value = record.find(key);
  return value != nullptr && value->kind() == json::Kind::String ? value->as_string() : "";
}

Status<> sign_record(json::Object& record, const std::optional<std::filesystem::path>& dir,
                     const release::SecretKey& secret, const std::string& key_id) {
  const std::string filename = text_member(record, "filename");
  // Only a name of an entry of D is looked for in D, by the rule the file door names entries by:
  // a record's path of its own ("../x", "sub\x") never reaches past it.
  if (dir && files::Name::of(filename)) {
    if (auto bytes = read_file(*dir / filename)) {
      record.insert("sha256", json::Value(sha256_of(*bytes)));
      record.insert("size", json::Value(static_cast<std::uint64_t>(bytes->size())));
    }
  }
  const json::Value* size = record.find("size");
  const std::string kind = text_member(record, "kind");
  const std::string platform = text_member(record, "platform");
  const std::string version = text_member(record, "version");
  const std::string sha256 = text_member(record, "sha256");
  const std::string build_date = text_member(record, "build_date");
  const release::ArtifactFields fields{
      kind,      platform, version,
      filename,  sha256,   size != nullptr && size->kind() == json::Kind::U64 ? size->as_u64() : 0,
      build_date};
  KORVEL_ASSIGN_OR_RETURN(auto message, release::artifact_signing_message(fields));
  json::Object signature;
  signature.insert("key_id", json::Value(key_id));
  signature.insert("sig", json::Value(release::sign_release_message(secret, message)));
  json::Array signatures;
  signatures.emplace_back(std::move(signature));
  record.insert("signatures", json::Value(std::move(signatures)));
  return Unit{};
}

int run(const std::vector<std::string_view>& args) {
  std::optional<std::filesystem::path> manifest;
  std::optional<std::filesystem::path> dir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i + 1 < args.size() && args[i] == "--manifest") {
      manifest = std::filesystem::path(args[++i]);
    } else if (i + 1 < args.size() && args[i] == "--artifacts-dir") {
      dir = std::filesystem::path(args[++i]);
    } else {
      return fail("usage: korvel-release-sign --manifest M [--artifacts-dir D]");
    }
  }
  if (!manifest) return fail("usage: korvel-release-sign --manifest M [--artifacts-dir D]");
  const auto secret = release::parse_hex<32>(KORVEL_RELEASE_TEST_SECRET);
  if (!secret) return fail("the release test key is not 64 lowercase hex characters");
  const std::string where = manifest->string();

  auto text = read_file(*manifest);
  if (!text) return fail(where + ": cannot be read");
  auto parsed = json::parse_value(*text);
  if (!parsed) return fail(where + ": " + parsed.error().to_string());
  json::Value* artifacts = parsed->kind() == json::Kind::Object
                               ? const_cast<json::Value*>(parsed->as_object().find("artifacts"))
                               : nullptr;
  if (artifacts == nullptr || artifacts->kind() != json::Kind::Array) {
    return fail(where + ": not a release manifest (no \"artifacts\" array)");
  }
  release::PublicKey public_key{};
  const auto test_key = release::test_release_public_key();
  if (test_key) public_key = *test_key;
  const std::string key_id = release::release_key_id(public_key);
  for (std::size_t i = 0; i < artifacts->as_array().size(); ++i) {
    json::Value& record = artifacts->as_array()[i];
    if (record.kind() != json::Kind::Object) {
      return fail(where + ": artifact " + std::to_string(i) + " is not an object");
    }
    if (auto signed_record = sign_record(record.as_object(), dir, *secret, key_id);
        !signed_record) {
      return fail(where + ": artifact " + std::to_string(i) + ": " +
                  signed_record.error().full_text());
    }
  }
  std::ofstream out(*manifest, std::ios::binary | std::ios::trunc);
  out << json::to_pretty(*parsed) << "\n";
  if (!out) return fail(where + ": cannot be written");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run(std::vector<std::string_view>(argv + 1, argv + argc));
}
