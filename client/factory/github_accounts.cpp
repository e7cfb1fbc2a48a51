/*
 * Searches an account list supplied by the caller and returns pointers into it, or copied ids.
 * find_github_account takes a name or an id prefix through accounts_matching, while
 * resolve_account_ids takes whole ids or names through accounts_named. Both refuse a name that
 * fits no account or several, so the list's order never decides. The list must outlive the
 * returned pointers.
 */
#include "client/factory/github_accounts.h"

#include <fmt/format.h>

#include "core/text_case.h"
#include "core/text_trim.h"

namespace korvel::factory {

AccountRefs accounts_matching(std::span<const proto::GithubAccountConfig> accounts,
                              std::string_view needle) {
  AccountRefs found;
  for (const auto& account : accounts) {
    // An empty needle begins every id text, so it matches every account.
    if (unicode_lower(account.name) == needle || json::to_string(account.id).starts_with(needle)) {
      found.push_back(&account);
    }
  }
  return found;
}

AccountRefs factory_accounts(std::span<const proto::GithubAccountConfig> accounts) {
  AccountRefs found;
  for (const auto& account : accounts) {
    if (account.purpose != proto::ForgeAccountPurpose::Browse) found.push_back(&account);
  }
  return found;
}

AccountRefs accounts_named(std::span<const proto::GithubAccountConfig> accounts,
                           std::string_view text) {
  const std::string wanted = trim_white_space(text);
  AccountRefs found;
  for (const auto& account : accounts) {
    if (equal_ignoring_ascii_case(account.name, wanted)) found.push_back(&account);
  }
  return found;
}

Result<std::vector<json::Uuid>> resolve_account_ids(
    std::span<const proto::GithubAccountConfig> accounts, std::span<const std::string> references) {
  std::vector<json::Uuid> ids;
  ids.reserve(references.size());
  for (const std::string& reference : references) {
    // The id is tried first, so a name that is itself a UUID text is read as an id. The result
    // keeps the order of the references, repeats included, and the first one that fails ends the
    // call without any ids.
    if (auto id = json::parse_uuid(trim_white_space(reference))) {
      ids.push_back(*id);
      continue;
    }
    const AccountRefs named = accounts_named(accounts, reference);
    if (named.empty()) {
      return Error{fmt::format("no GitHub account named '{}'; pass the account id", reference)};
    }
    if (named.size() > 1) {
      return Error{fmt::format("more than one account is named '{}'; pass its id", reference)};
    }
    ids.push_back(named.front()->id);
  }
  return ids;
}

Result<const proto::GithubAccountConfig*> find_github_account(
    std::span<const proto::GithubAccountConfig> accounts, std::string_view query) {
  // accounts_matching lowercases the names but not the needle, so that has to happen here.
  const std::string needle = unicode_lower(trim_white_space(query));
  const AccountRefs found = accounts_matching(accounts, needle);
  if (found.size() == 1) return found.front();
  if (found.empty()) {
    return Error{
        fmt::format("no GitHub account matches '{}' (see korvel github accounts)", needle)};
  }
  return Error{fmt::format("'{}' matches several GitHub accounts: use the id", needle)};
}

}  // namespace korvel::factory
