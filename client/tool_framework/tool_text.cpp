/*
 * Turns a JSON result into the text a tool answers with. redact_and_clip_json_strings walks the
 * value and passes its strings through redact_secrets and then clip_tool_text; the outcome is
 * printed as JSON and held to kToolTextLimit as a whole. Redaction has to come before the clip,
 * which could otherwise cut a token down to a piece too short to be recognised. No state is kept
 * between calls.
 */
#include "client/tool_framework/tool_text.h"

#include <array>

#include "client/tool_framework/tool_args.h"
#include "protocol/json/uuid.h"

namespace korvel::tool_framework {

namespace {

// The characters a token is made of; anything else ends a run.
bool is_run_char(char c) {
  // Both slashes count as run characters so that a path stays one run, whose separators then spare
  // it in looks_like_secret. If they ended runs, a long path component would be judged alone.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '/' || c == '=' || c == '\\' || c == '_';
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The vendors' published token prefixes, tried in this order once a run has four characters.
// The secret-key prefixes ("sk-", "sk_") are tried before them from three characters on.
constexpr std::array<std::string_view, 2> kSecretKeyPrefixes = {"sk-", "sk_"};
constexpr std::array<std::string_view, 9> kLongPrefixes = {
    "ghp_",        "gho_",  "ghs_", "ghu_",  // GitHub classic tokens
    "github_pat_",                           // GitHub fine-grained personal access tokens
    "glpat-",                                // GitLab personal access tokens
    "xoxb-",       "xoxp-",                  // Slack bot and user tokens
    "AKIA",                                  // AWS long-term access key ids
};
constexpr std::string_view kJwtStart = "eyJ";  // every JSON Web Token begins so

bool starts_with_known_prefix(std::string_view run) {
  for (std::string_view prefix : kSecretKeyPrefixes) {
    if (run.starts_with(prefix)) return true;
  }
  if (run.size() < 4) return false;
  for (std::string_view prefix : kLongPrefixes) {
    if (run.starts_with(prefix)) return true;
  }
  return run.starts_with(kJwtStart);
}

// Whether a long run without a known prefix looks like a secret: no path separators, not a hash
// or an object id, not a UUID, and both letters and digits.
bool looks_like_secret(std::string_view run) {
  if (run.size() < 40) return false;
  if (run.find_first_of("/\\") != std::string_view::npos) return false;
  bool non_hex = false;
  for (const char c : run) non_hex = non_hex || !is_hex_digit(c);
  // A 64-digit SHA-256 in hex stops here and stays readable; a single character such as "g" or "-"
  // sends the run on to the remaining tests.
  if (!non_hex) return false;
  if (json::parse_uuid(run)) return false;
  bool letter = false;
  bool digit = false;
  for (const char c : run) {
    letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    digit = digit || (c >= '0' && c <= '9');
  }
  return letter && digit;
}

void decide_run(std::string_view run, std::string& out) {
  if (run.size() <= 2) {
    out += run;
    return;
  }
  // A known prefix lowers the length needed from 40 to 16 and skips the path and hash tests. "sk-"
  // with 12 more characters (15) is kept, with 13 more (16) it is redacted.
  const bool secret = starts_with_known_prefix(run) ? run.size() >= 16 : looks_like_secret(run);
  out += secret ? kRedacted : run;
}

// Needs a non-empty token: an empty one would be found at `from` again and again without moving
// it, and the loop would not end. The length test in redact_secrets sees to that.
std::string replace_token(std::string_view text, std::string_view token) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(token, from);
    if (at == std::string_view::npos) break;
    out += text.substr(from, at - from);
    out += kRedacted;
    from = at + token.size();
  }
  out += text.substr(from);
  return out;
}

}  // namespace

std::string clip_tool_text(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A UTF-8 continuation byte (10xxxxxx) belongs to the character before it, so it is neither
    // counted nor a place to cut. With limit 1, "éa" (C3 A9 61) reaches 61 with one character
    // counted and is cut after byte 2.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested only when a further character begins, so text of exactly `limit` characters gets no
    // marker. The marker comes on top of the limit: a clip at 4000 gives 4013 characters.
    if (chars == limit) {
      std::string out(text.substr(0, i));
      out += kClipMarker;
      return out;
    }
    ++chars;
  }
  return std::string(text);
}

bool is_secret_like_key(std::string_view key) {
  static constexpr std::array<std::string_view, 8> kWords = {"token",       "secret",    "password",
                                                             "passphrase",  "api_key",   "apikey",
                                                             "private_key", "credential"};
  std::string lowered(key);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : kWords) {
    // A word matches anywhere in the key: "accessToken" is lowered to "accesstoken", which holds
    // "token", and "token_count" matches as well.
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string redact_secrets(std::string_view text, const std::optional<std::string>& token) {
  std::string replaced;
  if (token && token->size() >= 8) {
    replaced = replace_token(text, *token);
    // `text` now views `replaced`, which is declared outside this block so that it outlives the
    // scan below. The inserted marker survives that scan: its brackets end runs, and "redacted" is
    // too short to be judged a secret.
    text = replaced;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t run_start = 0;
  bool in_run = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_run_char(text[i])) {
      if (!in_run) run_start = i;
      in_run = true;
      continue;
    }
    if (in_run) decide_run(text.substr(run_start, i - run_start), out);
    in_run = false;
    out += text[i];
  }
  // A run that reaches the end of the text meets no closing character in the loop; without this
  // step it would be missing from the output.
  if (in_run) decide_run(text.substr(run_start), out);
  return out;
}

json::Value redact_and_clip_json_strings(const json::Value& value, std::size_t limit,
                                         const std::optional<std::string>& token) {
  switch (value.kind()) {
    case json::Kind::String:
      return json::Value(clip_tool_text(redact_secrets(value.as_string(), token), limit));
    case json::Kind::Array: {
      json::Array out;
      out.reserve(value.as_array().size());
      for (const json::Value& item : value.as_array()) {
        out.push_back(redact_and_clip_json_strings(item, limit, token));
      }
      return json::Value(std::move(out));
    }
    case json::Kind::Object: {
      std::vector<json::Member> members;
      members.reserve(value.as_object().size());
      for (const json::Member& m : value.as_object().members()) {
        const json::Kind kind = m.value.kind();
        // Numbers, booleans and null are kept even under a secret-like key, so {"token_count": 12}
        // still shows 12, while a string, array or object there becomes the marker as a whole.
        const bool walked =
            kind == json::Kind::String || kind == json::Kind::Array || kind == json::Kind::Object;
        if (walked && is_secret_like_key(m.key)) {
          members.push_back({m.key, json::Value(kRedacted)});
        } else {
          members.push_back({m.key, redact_and_clip_json_strings(m.value, limit, token)});
        }
      }
      // Keys are copied unchanged and in their source order, so the order from_sorted relies on
      // carries over from the source object.
      return json::Value(json::Object::from_sorted(std::move(members)));
    }
    default:
      return value;
  }
}

std::string tool_text_from_json_value(const json::Value& value, std::size_t limit,
                                      const std::optional<std::string>& token) {
  const json::Value cleared = redact_and_clip_json_strings(value, limit, token);
  // This cut can fall in the middle of the structure, so a clipped answer may no longer parse as
  // JSON.
  return clip_tool_text(json::to_pretty(cleared), kToolTextLimit);
}

std::optional<std::string> unclipped_tool_text(const json::Value& value, std::size_t limit,
                                               const std::optional<std::string>& token) {
  std::string text = json::to_pretty(redact_and_clip_json_strings(value, limit, token));
  // Exactly kToolTextLimit characters still pass, in step with clip_tool_text. Strings clipped to
  // `limit` inside the value do not count as a clip here.
  if (char_count(text) > kToolTextLimit) return std::nullopt;
  return text;
}

std::string tool_text_from_json_list(json::Array values, const std::optional<std::string>& token) {
  return tool_text_from_json_value(json::Value(std::move(values)), kToolStringLimit, token);
}

}  // namespace korvel::tool_framework
