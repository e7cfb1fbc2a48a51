#include "client/factory/github_accounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "client/mcp/tool_args.h"
#include "client/mcp/tool_table.h"
#include "protocol/json/uuid.h"
#include "protocol/json_io.h"
#include "util/text_case.h"

namespace korvel::factory {

namespace {

// A member's trimmed text; none when absent or null, "{key} must be a string" otherwise.
Result<std::optional<std::string>> optional_text(const json::Value& arguments,
                                                 std::string_view key) {
  const json::Value* value = mcp::tool_argument(arguments, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (value->kind() != json::Kind::String) return Error{fmt::format("{} must be a string", key)};
  return std::optional<std::string>(std::string(mcp::trim_white_space(value->as_string())));
}

// One of an enum's wire names, read leniently: trimmed, lowercased, "-" as "_"; a blank text
// counts as absent.
template <class E>
Result<std::optional<E>> enumerated(const json::Value& arguments, std::string_view key,
                                    std::string_view expected) {
  auto text = optional_text(arguments, key);
  if (!text) return std::move(text).error();
  if (!*text || (*text)->empty()) return std::optional<E>();
  std::string word = ascii_lower(**text);
  std::replace(word.begin(), word.end(), '-', '_');
  auto value = codec::read_from_json_value<E>(json::Value(word));
  if (!value) return Error{fmt::format("{} must be one of {}, not '{}'", key, expected, **text)};
  return std::optional<E>(*value);
}

// "korvel-factory", or that and "-" and 1 to 16 of a-z, 0-9 and "-", not ending in "-".
bool is_factory_user(std::string_view name) {
  constexpr std::string_view kBase = "korvel-factory";
  if (name == kBase) return true;
  if (!name.starts_with(kBase) || name.size() <= kBase.size() + 1 || name[kBase.size()] != '-') {
    return false;
  }
  const std::string_view rest = name.substr(kBase.size() + 1);
  if (rest.size() > 16 || rest.front() == '-' || rest.back() == '-') return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// An empty text clears the setting.
std::optional<std::string> cleared_or(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<proto::GithubAccountConfig> find_github_account(
    const std::vector<proto::GithubAccountConfig>& accounts, std::string_view query) {
  const std::string needle = ascii_lower(mcp::trim_white_space(query));
  std::vector<const proto::GithubAccountConfig*> found;
  for (const auto& account : accounts) {
    if (ascii_lower(account.name) == needle || json::to_string(account.id).starts_with(needle)) {
      found.push_back(&account);
    }
  }
  if (found.empty()) {
    return Error{
        fmt::format("no GitHub account matches '{}' (see korvel github accounts)", needle)};
  }
  if (found.size() > 1) {
    return Error{fmt::format("'{}' matches several GitHub accounts: use the id", needle)};
  }
  return *found.front();
}

Result<proto::GithubAccountConfig> github_account_settings_from_tool_args(
    const json::Value& arguments, const proto::GithubAccountConfig& account) {
  proto::GithubAccountConfig edited = account;
  auto name = optional_text(arguments, "name");
  if (!name) return std::move(name).error();
  if (*name && !(*name)->empty()) edited.name = **name;

  auto purpose =
      enumerated<proto::ForgeAccountPurpose>(arguments, "purpose", "browse, factory or both");
  if (!purpose) return std::move(purpose).error();
  if (*purpose) edited.purpose = **purpose;

  auto org = optional_text(arguments, "org");
  if (!org) return std::move(org).error();
  if (*org) edited.org = cleared_or(**org);

  auto owner = enumerated<proto::GithubOwnerKind>(arguments, "owner_kind", "organization or user");
  if (!owner) return std::move(owner).error();
  if (*owner) edited.owner_kind = **owner;

  auto repo = optional_text(arguments, "company_repo");
  if (!repo) return std::move(repo).error();
  if (*repo) {
    if ((*repo)->find('/') != std::string::npos) {
      return Error{
          "company_repo is a repository name inside the account's organization, without the "
          "owner"};
    }
    edited.company_repo = cleared_or(**repo);
  }

  auto run_as = optional_text(arguments, "company_run_as");
  if (!run_as) return std::move(run_as).error();
  if (*run_as) {
    if (!(*run_as)->empty() && !is_factory_user(**run_as)) {
      return Error{"company_run_as is a factory user: korvel-factory or korvel-factory-<name>"};
    }
    edited.company_run_as = cleared_or(**run_as);
  }

  if (edited == account) return Error{"name at least one setting to change"};
  if (edited.purpose != proto::ForgeAccountPurpose::Browse && !edited.org) {
    return Error{"a factory account needs org, the organization or user it works in"};
  }
  return edited;
}

}  // namespace korvel::factory
