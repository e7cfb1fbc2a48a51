/*
 * Holds the shared reading of typed arguments. Each reader first passes on the argument's own
 * refusal, then trims, and then gives the text its meaning: an enumerated word, a workspace change
 * or an account setting. What an empty text means depends on the setting: enumerated words and an
 * account's name treat it as not given, while a workspace and the optional account fields treat it
 * as a request to clear. The account update applies its settings to a copy and checks the result
 * as a whole at the end.
 */
#include "client/factory/project_settings.h"

#include <fmt/format.h>

#include "client/factory/names.h"
#include "client/tool_framework/tool_args.h"
#include "client/workspaces/workspace_layout.h"
#include "core/result/result_try.h"
#include "core/text_case.h"
#include "core/text_trim.h"
#include "protocol/codec/json_io.h"

namespace korvel::factory {

namespace {

// `given` is quoted as the user typed it apart from trimming, before case and dashes are changed.
Error one_of_error(std::string_view key, std::string_view expected, std::string_view given) {
  return Error{fmt::format("{} must be one of {}, not '{}'", key, expected, given)};
}

// A trimmed word of an enumeration: lowercased, "-" read as "_"; a blank one is absent.
template <class Enum>
Result<std::optional<Enum>> enum_word(const std::optional<std::string>& text, std::string_view key,
                                      std::string_view expected) {
  // Expects trimmed text: a text of spaces alone would not count as blank here. enumerated_word
  // does the trimming.
  if (!text || text->empty()) return std::optional<Enum>{};
  // "Full-Auto" becomes "full_auto", which is then decoded as if it had come in a JSON message, so
  // the accepted words are the codec's own and no second list is kept here. `expected` serves the
  // error text only and must be kept in step by hand.
  std::string word = ascii_lower(*text);
  for (char& c : word) {
    if (c == '-') c = '_';
  }
  auto value = codec::read_from_json_value<Enum>(json::Value(word));
  if (!value) return one_of_error(key, expected, *text);
  return std::optional<Enum>{*value};
}

// A typed enumerated word, trimmed; a blank one is absent.
template <class Enum>
Result<std::optional<Enum>> enumerated_word(const TextArg& text, std::string_view key,
                                            std::string_view expected) {
  KORVEL_ASSIGN_OR_RETURN(auto given, judged_trimmed(text));
  return enum_word<Enum>(given, key, expected);
}

}  // namespace

// A typed text argument's outcome, trimmed; an empty text is kept.
Result<std::optional<std::string>> judged_trimmed(const TextArg& text) {
  KORVEL_ASSIGN_OR_RETURN(auto given, tool_framework::judged(text));
  // Absent stays absent, while "  " becomes a present empty text. Callers rely on that difference
  // to tell "leave it" from "clear it".
  if (!given) return std::optional<std::string>{};
  return std::optional<std::string>{trim_white_space(*given)};
}

Result<std::optional<proto::FactoryAutonomy>> autonomy_from(const TextArg& text) {
  return enumerated_word<proto::FactoryAutonomy>(text, "autonomy", "manual, auto or full_auto");
}

Result<std::optional<proto::FactoryTier>> factory_tier_from(const TextArg& text,
                                                            std::string_view key) {
  // Every tier is taken although the text names only the two a ceiling is normally set to.
  return enumerated_word<proto::FactoryTier>(text, key, "t0 or t1");
}

Result<codec::Patch<json::Uuid>> workspace_patch(const std::optional<std::string>& text,
                                                 const std::vector<proto::Project>& workspaces) {
  // The three outcomes must stay apart: no text leaves the project's workspace as it is, an empty
  // one removes it, and any other must resolve to one in `workspaces` or the lookup's error is
  // returned.
  if (!text) return codec::Patch<json::Uuid>::keep();
  if (text->empty()) return codec::Patch<json::Uuid>::clear();
  KORVEL_ASSIGN_OR_RETURN(auto found,
                          workspaces::resolve_workspace_by_id_or_name(workspaces, *text));
  return codec::Patch<json::Uuid>::set(found->id);
}

Result<proto::GithubAccountConfig> github_account_with_settings(
    const proto::GithubAccountConfig& account, const TextArg& name, const TextArg& purpose_text,
    const TextArg& org_text, const TextArg& owner_kind_text, const TextArg& company_repo_text,
    const TextArg& run_as_text) {
  // Edits go to a copy, so an error part way through leaves `account` untouched and returns no
  // half-edited settings.
  proto::GithubAccountConfig edited = account;
  KORVEL_ASSIGN_OR_RETURN(auto name_given, judged_trimmed(name));
  if (name_given && !name_given->empty()) edited.name = std::move(*name_given);
  KORVEL_ASSIGN_OR_RETURN(auto purpose, enumerated_word<proto::ForgeAccountPurpose>(
                                            purpose_text, "purpose", "browse, factory or both"));
  if (purpose) edited.purpose = *purpose;
  KORVEL_ASSIGN_OR_RETURN(auto org, judged_trimmed(org_text));
  // An empty org clears the field; whether the account may go without one is decided at the end,
  // once the purpose is settled too.
  if (org) edited.org = org->empty() ? std::nullopt : std::move(org);
  KORVEL_ASSIGN_OR_RETURN(auto owner_kind,
                          enumerated_word<proto::GithubOwnerKind>(owner_kind_text, "owner_kind",
                                                                  "organization or user"));
  if (owner_kind) edited.owner_kind = *owner_kind;
  KORVEL_ASSIGN_OR_RETURN(auto company_repo, judged_trimmed(company_repo_text));
  if (company_repo) {
    // "acme/tools" is refused, since the owner already comes from the account; "tools" is stored
    // and an empty text clears the field.
    if (company_repo->find('/') != std::string::npos) {
      return Error{
          "company_repo is a repository name inside the account's organization, without the "
          "owner"};
    }
    edited.company_repo = company_repo->empty() ? std::nullopt : std::move(company_repo);
  }
  KORVEL_ASSIGN_OR_RETURN(auto run_as, judged_trimmed(run_as_text));
  if (run_as) {
    if (run_as->empty()) {
      edited.company_run_as.reset();
    } else if (is_factory_user_name(*run_as)) {
      edited.company_run_as = std::move(run_as);
    } else {
      return Error{"company_run_as is a factory user: korvel-factory or korvel-factory-<name>"};
    }
  }
  // Compares results rather than arguments, so sending the values the account already has is
  // refused as well.
  if (edited == account) return Error{"name at least one setting to change"};
  // Checked on the edited account, so purpose and org may change in one call: purpose "factory"
  // with an org passes even if the account had none. A call that only renames an account with a
  // purpose other than Browse still fails if it has no org.
  if (edited.purpose != proto::ForgeAccountPurpose::Browse && !edited.org) {
    return Error{"a factory account needs org, the organization or user it works in"};
  }
  return edited;
}

}  // namespace korvel::factory
