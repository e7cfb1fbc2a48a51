/*
 * Seals the secret values of a parsed TOML document, and opens them again. Both directions run
 * through one recursive walk that picks out values by key name and hands each to a visitor with
 * its dotted path, so sealing and opening compute the same path for the same place in the
 * document. That path is authenticated with the ciphertext, and each value travels as a small TOML
 * text so its type survives the round trip. Sealing returns new text or an error, while opening
 * edits the document in place and collects the paths it could not open.
 */
#include "client/history/sealed_values.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "core/cryptography/crypto_primitives.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text/base64.h"
#include "core/toml/toml_read.h"
#include "release/release_signing.h"

namespace korvel::config_history {

namespace {

constexpr std::string_view kSealedPrefix = "enc:v1:";
// "|" is not in the base64 alphabet, so the first mark after the prefix is where the payload ends.
constexpr std::string_view kFingerprintMark = "|fp:";
// The labels the two keys are derived under; every program that reads the same history must use
// the same pair.
constexpr std::string_view kSealingLabel = "korvel config history seal v1";
constexpr std::string_view kFingerprintLabel = "korvel config history fp v1";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

std::array<std::uint8_t, 32> hmac_sha256(const std::array<std::uint8_t, 32>& key,
                                         std::string_view data) {
  return crypto::hmac_sha256(key, crypto::bytes_of(data));
}

Status<> walk_table(toml::table& table, std::vector<std::string>& path, const SecretVisitor& visit);

std::string joined(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& key : path) out += (out.empty() ? "" : ".") + key;
  return out;
}

// Tables and arrays are descended into and any other value ends the branch. An array index becomes
// a path part, as in "peers.0.token", so a sealed value moved to another index no longer opens.
Status<> walk_node(toml::node& node, std::vector<std::string>& path, const SecretVisitor& visit) {
  if (auto* table = node.as_table()) return walk_table(*table, path, visit);
  if (auto* array = node.as_array()) {
    for (std::size_t i = 0; i < array->size(); ++i) {
      path.push_back(std::to_string(i));
      auto walked = walk_node(*array->get(i), path, visit);
      path.pop_back();
      if (!walked) return walked;
    }
  }
  return Unit{};
}

Status<> walk_table(toml::table& table, std::vector<std::string>& path,
                    const SecretVisitor& visit) {
  for (auto&& [key, value] : table) {
    path.emplace_back(key.str());
    // A secret key takes its whole value, so a table under "env" reaches the visitor as one value
    // and is not searched further. The visitor may replace the value under this key, since the
    // loop's iterator stays valid, but must not erase the key.
    auto walked = is_secret_config_key(key.str()) ? visit(joined(path), table, key.str())
                                                  : walk_node(value, path, visit);
    path.pop_back();
    if (!walked) return walked;
  }
  return Unit{};
}

// The one-key table {v = value} as TOML: what is sealed and fingerprinted.
std::string plaintext_of(const toml::node& value) {
  // A TOML document has to be a table, hence the holder. Its text keeps the type: the integer 5
  // and the string "5" give different plaintexts.
  toml::table holder;
  assign_node(holder, "v", value);
  return toml_text(holder);
}

// Expects text that passed is_sealed_text, so the mark is found. The fingerprint after it is not
// compared here; the GCM tag alone decides.
std::optional<std::string> open_one(std::string_view sealed, const std::string& path,
                                    const HistoryKeys& keys) {
  const std::size_t mark = sealed.find(kFingerprintMark, kSealedPrefix.size());
  auto payload = base64_decode(sealed.substr(kSealedPrefix.size(), mark - kSealedPrefix.size()));
  // Keeps the subtraction below from wrapping: 28 bytes is the least, leaving a ciphertext of
  // length 0.
  if (!payload || payload->size() < kNonceSize + kTagSize) return std::nullopt;
  const std::size_t length = payload->size() - kNonceSize - kTagSize;
  std::string plain(length, '\0');
  const std::span<const std::uint8_t> box(*payload);
  if (!crypto::aes256_gcm_open(keys.sealing, box.first<kNonceSize>(), crypto::bytes_of(path),
                               box.subspan(kNonceSize, length),
                               box.subspan(kNonceSize + length).first<kTagSize>(),
                               std::span(reinterpret_cast<std::uint8_t*>(plain.data()), length))) {
    return std::nullopt;
  }
  return plain;
}

bool is_sealed_text(std::string_view text) {
  return text.starts_with(kSealedPrefix) &&
         text.find(kFingerprintMark, kSealedPrefix.size()) != std::string_view::npos;
}

}  // namespace

void assign_node(toml::table& table, std::string_view key, const toml::node& value) {
  value.visit([&](const auto& concrete) { table.insert_or_assign(key, concrete); });
}

bool is_secret_config_key(std::string_view key) {
  std::string lower(key);
  // Folds ASCII letters only, so the result does not depend on the locale.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
  });
  static constexpr std::string_view kExact[] = {
      "token", "tokens",  "secret",      "password",   "passphrase", "credential", "credentials",
      "pat",   "api_key", "private_key", "access_key", "verifier",   "salt",       "env"};
  // Endings match only at the end of the key: "github_token" is secret, "token_count" is not. A
  // key with "secret" anywhere in it, such as "client_secret_id", is caught by the search below.
  static constexpr std::string_view kEndings[] = {"_token",   "_tokens",      "_password",
                                                  "_api_key", "_private_key", "_access_key"};
  if (std::find(std::begin(kExact), std::end(kExact), lower) != std::end(kExact)) return true;
  if (lower.find("secret") != std::string::npos) return true;
  return std::any_of(std::begin(kEndings), std::end(kEndings),
                     [&](std::string_view end) { return lower.ends_with(end); });
}

Status<> walk_config_secret_values(toml::table& document, const SecretVisitor& visit) {
  std::vector<std::string> path;
  return walk_table(document, path, visit);
}

// Deterministic: the same history key gives the same pair, so values sealed in an earlier run
// still open.
HistoryKeys derive_history_keys(const std::array<std::uint8_t, 32>& history_key) {
  return HistoryKeys{hmac_sha256(history_key, kSealingLabel),
                     hmac_sha256(history_key, kFingerprintLabel)};
}

std::string toml_text(const toml::table& document) {
  std::ostringstream out;
  out << toml::toml_formatter(document);
  return out.str();
}

Result<std::string> seal_config_text(std::string_view text, const HistoryKeys& keys) {
  auto parsed = toml_io::parse_toml(text);
  if (!parsed) return with_context("parsing config", parsed.error());
  // Sealing works on this parsed document, so an error leaves the caller's text as it was.
  // Comments and layout of the input do not survive the parse.
  toml::table document = std::move(*parsed);
  KORVEL_TRY(walk_config_secret_values(
      document,
      [&keys](const std::string& path, toml::table& parent, std::string_view key) -> Status<> {
        const std::string plain = plaintext_of(*parent.get(key));
        // GCM must not reuse a nonce under one key, so each value draws its own. Equal secrets
        // therefore seal to different texts, and only the fingerprint shows that they match.
        std::array<std::uint8_t, kNonceSize> nonce{};
        crypto::random_bytes(nonce);
        std::vector<std::uint8_t> payload(nonce.begin(), nonce.end());
        // Laid out as nonce, ciphertext, tag, the order open_one reads: a plaintext of 9 bytes
        // makes a payload of 12 + 9 + 16 = 37.
        payload.resize(kNonceSize + plain.size() + kTagSize);
        const std::span<std::uint8_t> box(payload);
        crypto::aes256_gcm_seal(keys.sealing, nonce, crypto::bytes_of(path),
                                crypto::bytes_of(plain), box.subspan(kNonceSize, plain.size()),
                                box.subspan(kNonceSize + plain.size()).first<kTagSize>());
        // Taken over the plaintext without the path, so the same value has the same fingerprint
        // wherever it stands.
        const auto fingerprint = hmac_sha256(keys.fingerprint, plain);
        parent.insert_or_assign(
            key, fmt::format("{}{}{}{}", kSealedPrefix, base64_encode(payload), kFingerprintMark,
                             release::hex_lower(fingerprint.data(), 8)));
        return Unit{};
      }));
  return toml_text(document);
}

std::vector<std::string> open_sealed_values(toml::table& document,
                                            const std::optional<HistoryKeys>& keys) {
  std::vector<std::string> still_sealed;
  (void)walk_config_secret_values(
      document,
      [&](const std::string& path, toml::table& parent, std::string_view key) -> Status<> {
        const auto* text = parent.get(key)->as_string();
        // A secret that is not in sealed form stays as it is and is not reported as still sealed.
        if (text == nullptr || !is_sealed_text(text->get())) return Unit{};
        std::optional<std::string> plain;
        if (keys) plain = open_one(text->get(), path, *keys);
        std::optional<toml::table> opened;
        if (plain) {
          // Decrypted text counts as opened only if it parses and holds "v"; otherwise the sealed
          // text stays in the document.
          if (auto parsed = toml_io::parse_toml(*plain); parsed && parsed->contains("v")) {
            opened = std::move(*parsed);
          }
        }
        if (!opened) {
          still_sealed.push_back(path);
          return Unit{};
        }
        assign_node(parent, key, *opened->get("v"));
        // Every branch returns success, so one value that will not open does not stop the walk,
        // and its result can be dropped.
        return Unit{};
      });
  return still_sealed;
}

}  // namespace korvel::config_history
