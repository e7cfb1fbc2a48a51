#include "release/release_keys.h"

namespace korvel::release {

// The release keys the programs trust, as the release process publishes them: one current key
// and the next one, so that a key can be rotated without a release nobody can check.
std::string_view embedded_release_keys_json() {
  return R"({
  "keys": [
    {
      "key_id": "246d6bcef913ed24",
      "role": "current",
      "public_key": "3c69cf3e98375c79c17ffccc14d08a94fc25b8ec91ce866fa4f8456ca8519d67"
    },
    {
      "key_id": "68627c49e3717d9f",
      "role": "next",
      "public_key": "6c68ca0dd8a37c72c56e6453cdc1da99d766c0c81cb73351f011134baed53f58"
    }
  ]
}
)";
}

}  // namespace korvel::release
