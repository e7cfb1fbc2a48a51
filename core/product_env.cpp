/*
 * Settles one value for each suffix seen under either prefix, then writes it under both names. The
 * work is done on a sorted copy, so the result comes out by name and the caller's list is
 * untouched.
 */
#include "core/product_env.h"

#include <map>

#include "core/text/utf8.h"

namespace korvel::env {
namespace {

bool has_prefix(std::string_view name, std::string_view prefix) {
  return name.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> agreed_prefixed_variables(
    const std::vector<std::pair<std::string, std::string>>& environment) {
  std::map<std::string, std::string> copy;
  std::map<std::string, bool> suffixes;
  for (const auto& [name, value] : environment) {
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) continue;
    copy[name] = value;
    if (has_prefix(name, kCurrentPrefix)) {
      suffixes[std::string(name.substr(kCurrentPrefix.size()))] = true;
    } else if (has_prefix(name, kOlderPrefix)) {
      suffixes[std::string(name.substr(kOlderPrefix.size()))] = true;
    }
  }
  for (const auto& [suffix, unused] : suffixes) {
    const std::string current = std::string(kCurrentPrefix) + suffix;
    const std::string older = std::string(kOlderPrefix) + suffix;
    auto it = copy.find(current);
    // Presence decides, not content: an empty current value still overrides "x" under the older
    // name. When the current name was absent or skipped above, the older one put the suffix here,
    // so copy[older] finds an entry.
    const std::string value = it != copy.end() ? it->second : copy[older];
    copy[current] = value;
    copy[older] = value;
  }
  std::vector<std::pair<std::string, std::string>> agreed;
  for (auto& [name, value] : copy) {
    if (has_prefix(name, kCurrentPrefix) || has_prefix(name, kOlderPrefix)) {
      agreed.emplace_back(name, std::move(value));
    }
  }
  return agreed;
}

}  // namespace korvel::env
