/*
 * Checks a JSON list of release keys and keeps the pinned one for the whole process. Each element
 * is checked by itself and against those accepted before it, and the roles are counted once all
 * have passed; the first broken rule refuses the whole list. The pinned list goes through the same
 * checks when it is first asked for, and its outcome, keys or error, is then shared by all
 * callers.
 */
#include <fmt/format.h>

#include <array>
#include <mutex>

#include "core/result/result_try.h"
#include "protocol/json/value.h"
#include "release/release_keys.h"

namespace korvel::release {

namespace {

bool lower_hex_of_length(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The index i serves the messages alone; earlier holds the keys already accepted and is used to
// find a repeat.
Result<PinnedReleaseKey> load_key(const json::Value& element, std::size_t i,
                                  const std::vector<PinnedReleaseKey>& earlier) {
  if (element.kind() != json::Kind::Object) {
    return make_error(fmt::format("keys[{}] must be an object", i));
  }
  const json::Object& key = element.as_object();
  // Members are held in byte-wise order, so the first stranger found is the one reported.
  for (const auto& member : key.members()) {
    // Refuses unknown fields only; a missing one is caught by the string check below.
    if (member.key != "key_id" && member.key != "role" && member.key != "public_key") {
      return make_error(
          fmt::format("keys[{}] has an unexpected field {}", i, quote_for_message(member.key)));
    }
  }
  std::array<std::string, 3> texts;
  // The order here must match the names bound to texts after the loop, or the values end up in the
  // wrong variables.
  const std::array<std::string_view, 3> names = {"key_id", "public_key", "role"};
  for (std::size_t n = 0; n < names.size(); ++n) {
    const json::Value* value = key.find(names[n]);
    if (value == nullptr || value->kind() != json::Kind::String) {
      return make_error(fmt::format("keys[{}].{} must be a string", i, names[n]));
    }
    texts[n] = value->as_string();
  }
  const auto& [key_id, public_hex, role] = texts;
  PinnedReleaseKey out;
  if (role == "current") {
    out.role = ReleaseKeyRole::current;
  } else if (role == "next") {
    out.role = ReleaseKeyRole::next;
  } else {
    return make_error(fmt::format("keys[{}].role must be \"current\" or \"next\", got {}", i,
                                  quote_for_message(role)));
  }
  if (!lower_hex_of_length(key_id, 16)) {
    return make_error(fmt::format("keys[{}].key_id must be 16 lowercase hex characters, got {}", i,
                                  quote_for_message(key_id)));
  }
  auto bytes = parse_hex<32>(public_hex);
  if (!bytes) {
    return make_error(fmt::format("keys[{}].public_key must be 64 lowercase hex characters", i));
  }
  // The id is computed again from the key, so a slip in either one is refused, and the checks
  // below can go by the id alone.
  const std::string derived = release_key_id(*bytes);
  if (derived != key_id) {
    return make_error(
        fmt::format("keys[{}]: key_id {} does not match its public key (that key's id is {})", i,
                    key_id, derived));
  }
  KORVEL_TRY(refuse_published_test_key(key_id, i));
  // Equal keys have equal ids by now, so comparing ids finds every repeated key.
  for (const auto& other : earlier) {
    if (other.key_id == key_id) {
      return make_error(fmt::format("keys[{}]: key {} is pinned twice", i, key_id));
    }
  }
  out.key_id = key_id;
  out.public_key = *bytes;
  return out;
}

}  // namespace

Result<std::vector<PinnedReleaseKey>> load_release_keys(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return Error{"not valid JSON", parsed.error().to_string()};
  // Stays null for a text that is no object, has other members or lacks "keys", so that one
  // message covers all of these.
  const json::Value* keys = nullptr;
  if (parsed->kind() == json::Kind::Object && parsed->as_object().size() == 1) {
    keys = parsed->as_object().find("keys");
  }
  if (keys == nullptr || keys->kind() != json::Kind::Array) {
    return make_error("must be exactly {\"keys\": [...]}");
  }
  std::vector<PinnedReleaseKey> out;
  for (std::size_t i = 0; i < keys->as_array().size(); ++i) {
    // At this point out holds exactly the keys before index i, which is what the check for repeats
    // needs.
    KORVEL_ASSIGN_OR_RETURN(auto key, load_key(keys->as_array()[i], i, out));
    out.push_back(std::move(key));
  }
  std::size_t current = 0, next = 0;
  // The conditional picks the counter itself, not a copy, so the addition changes current or next.
  // An empty list leaves both at 0 and is refused just below.
  for (const auto& key : out) (key.role == ReleaseKeyRole::current ? current : next) += 1;
  if (current != 1) {
    return make_error(fmt::format("must pin exactly one current key, found {}", current));
  }
  if (next > 1) return make_error(fmt::format("may pin at most one next key, found {}", next));
  return out;
}

const Result<std::vector<PinnedReleaseKey>>& pinned_release_keys() {
  // Never destroyed: blocking work that reads the keys on a thread of its own is stopped and
  // joined before a program ends, but work that outlasts the bounded wait for it is let go, and
  // must not find them freed by the exit.
  static const auto* const keys = new Result<std::vector<PinnedReleaseKey>>([] {
    auto loaded = load_release_keys(embedded_release_keys_json());
    // A failure is kept like a success: later calls return the same error and do not load again.
    if (!loaded) return Result<std::vector<PinnedReleaseKey>>(Error{loaded.error().full_text()});
    // Present in a test build only. It is added after the list's rules have run, so it does not
    // count towards the limit of one next key.
    if (auto test_key = test_release_public_key()) {
      loaded->push_back({release_key_id(*test_key), *test_key, ReleaseKeyRole::next});
    }
    return loaded;
  }());
  return *keys;
}

}  // namespace korvel::release
