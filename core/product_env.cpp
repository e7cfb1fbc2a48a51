#include "core/product_env.h"

#include <cstdlib>

namespace korvel::env {

std::optional<std::string> read_prefixed(std::string_view suffix) {
  for (const std::string_view prefix : {kCurrentPrefix, kOlderPrefix}) {
    const std::string name = std::string(prefix) + std::string(suffix);
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace korvel::env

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

PrefixedText read_prefixed_text(std::string_view suffix) {
  for (const std::string_view prefix : {kCurrentPrefix, kOlderPrefix}) {
    const std::string name = std::string(prefix) + std::string(suffix);
    if (const char* value = std::getenv(name.c_str())) {
      if (!is_valid_utf8(value)) return {PrefixedText::State::unreadable, {}};
      return {PrefixedText::State::set, value};
    }
  }
  return {};
}

std::optional<std::string> read_prefixed_path(std::string_view suffix) {
  PrefixedText read = read_prefixed_text(suffix);
  if (read.state != PrefixedText::State::set) return std::nullopt;
  return std::move(read.value);
}

}  // namespace korvel::env
