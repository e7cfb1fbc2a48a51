#pragma once

// Secret values of a node's config.toml as the configuration history keeps them: sealed with
// AES-256-GCM under a key derived from the node's history key (the value's dotted path as the
// additional data, so a sealed text opens only where it was sealed), with a short HMAC
// fingerprint that tells whether a secret changed without showing it:
//   enc:v1:<base64 of nonce, ciphertext and tag>|fp:<16 hex digits>

#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::config_history {

struct HistoryKeys {
  std::array<std::uint8_t, 32> sealing{};
  std::array<std::uint8_t, 32> fingerprint{};
};

bool is_secret_config_key(std::string_view key);

// Calls `visit` with the dotted path, the table holding the value and its key, for every value
// whose key is secret, without descending into it; tables by key in order, arrays by index.
using SecretVisitor =
    std::function<Status<>(const std::string& path, toml::table& parent, std::string_view key)>;
Status<> walk_config_secret_values(toml::table& document, const SecretVisitor& visit);

HistoryKeys derive_history_keys(const std::array<std::uint8_t, 32>& history_key);

// The text parsed, every secret sealed, written again as TOML. Fails whole.
Result<std::string> seal_config_text(std::string_view text, const HistoryKeys& keys);

// Opens every sealed secret of the document in place; gives the paths that stayed sealed (no
// keys, or a value that does not open here). Never fails.
std::vector<std::string> open_sealed_values(toml::table& document,
                                            const std::optional<HistoryKeys>& keys);

// Inserts or replaces `key` with a copy of any TOML value.
void assign_node(toml::table& table, std::string_view key, const toml::node& value);

// TOML text of a document.
std::string toml_text(const toml::table& document);

}  // namespace korvel::config_history
