#pragma once

// Release signatures, shared by the update code of both programs and the release signer: the
// canonical text each artifact record is signed over, key ids, and Ed25519 signing and checking.
// The release test key is a fixed, publicly known key pair for tests; its public half is built
// in only when the project is configured for tests (KORVEL_TEST_BUILD), and a pinned key list
// that names it is refused in every build.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::release {

using PublicKey = std::array<std::uint8_t, 32>;
using SecretKey = std::array<std::uint8_t, 32>;

// The first line of every signed artifact text: names the document and its version.
inline constexpr std::string_view kArtifactDomainLabel = "korvel-release-artifact v1";

// The key id of the release test key.
inline constexpr std::string_view kPublishedTestKeyId = "2da087bee4fa7337";

// The test key's public half, in a test build only.
std::optional<PublicKey> test_release_public_key();

// The first 8 bytes of SHA-256 of the key, as 16 lowercase hex characters.
std::string release_key_id(const PublicKey& key);

// The refusal a pinned key list gets for a key id (`index` its place in the list), or nothing.
Status<> refuse_published_test_key(std::string_view key_id, std::size_t index);

// The signed fields of one manifest record.
struct ArtifactFields {
  std::string_view kind;  // "daemon", "cli", "app_installer" or "android_apk"
  std::string_view platform;
  std::string_view version;
  std::string_view filename;
  std::string_view sha256;
  std::uint64_t size = 0;
  std::string_view build_date;
};

// The eight lines the record is signed over, after the checks of each field.
Result<std::string> artifact_signing_message(const ArtifactFields& fields);

// 128 lowercase hex characters.
std::string sign_release_message(const SecretKey& secret, std::string_view message);
bool verify_release_signature(const PublicKey& key, std::string_view message,
                              std::string_view signature_hex);

// "X.Y.Z" without leading zeros; each part 1 to 9 digits.
bool is_release_version(std::string_view text);

// The text in double quotes with backslash escapes, cut to 77 characters and "..." when the
// quoted form is longer than 80.
std::string quote_for_message(std::string_view text);

std::string hex_lower(const std::uint8_t* bytes, std::size_t size);
// Exactly 2 * N lowercase hex characters.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse_hex(std::string_view text);

}  // namespace korvel::release
