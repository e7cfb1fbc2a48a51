#pragma once

// The pinned release keys ("release-keys.json"), compiled into both programs and never read from
// disk, and the rules every key list must meet.

#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "release/release_signing.h"

namespace korvel::release {

enum class ReleaseKeyRole { current, next };

struct PinnedReleaseKey {
  std::string key_id;
  PublicKey public_key{};
  ReleaseKeyRole role = ReleaseKeyRole::current;
};

// The embedded text.
std::string_view embedded_release_keys_json();

// A key list checked as the embedded one is: exactly {"keys": [...]}, each key with exactly
// key_id, role and public_key, one current key, at most one next key, no key twice, never the
// published test key.
Result<std::vector<PinnedReleaseKey>> load_release_keys(std::string_view text);

// The keys every release signature is checked against, loaded once per process: the embedded
// list, and in a test build the release test key after it. The error is the reason the embedded
// list is refused.
const Result<std::vector<PinnedReleaseKey>>& pinned_release_keys();

}  // namespace korvel::release
