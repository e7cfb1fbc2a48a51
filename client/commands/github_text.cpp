/*
 * Turns GitHub accounts and the sign-in state of their App into the text the command prints. Each
 * function builds its result from its argument alone and prints nothing; the table calls the
 * owner, company and purpose helpers for its cells. The owner and company helpers give raw text,
 * so a caller that prints them applies `one_line_text` itself, as the table does.
 */
#include "client/commands/github_text.h"

#include <fmt/format.h>

#include "client/commands/column_text.h"
#include "core/text/terminal_text.h"
#include "protocol/json/uuid.h"

namespace korvel::commands {

std::string github_account_owner_text(const proto::GithubAccountConfig& account) {
  if (!account.org) return "-";
  if (account.owner_kind == proto::GithubOwnerKind::User) {
    return fmt::format("{} (user)", *account.org);
  }
  return *account.org;
}

std::string github_account_company_text(const proto::GithubAccountConfig& account) {
  // The purpose is looked at first, so a company repository stored on a browse account is not
  // shown.
  if (account.purpose == proto::ForgeAccountPurpose::Browse) return "-";
  return account.company_repo.value_or("hq");
}

std::string_view github_purpose_word(proto::ForgeAccountPurpose purpose) {
  switch (purpose) {
    case proto::ForgeAccountPurpose::Browse:
      return "browse";
    case proto::ForgeAccountPurpose::Factory:
      return "factory";
    case proto::ForgeAccountPurpose::Both:
      return "both";
  }
  // Reached only by a value outside the three enumerators. With no `default` in the switch, a
  // compiler can warn when a new purpose is added without a word.
  return "browse";
}

std::string github_accounts_text(const std::vector<proto::GithubAccountConfig>& accounts) {
  if (accounts.empty()) return "No GitHub accounts. Add one in the app under Settings > GitHub.\n";
  std::string text = fmt::format("{} {} {} {} {}\n", padded("ID", 38), padded("NAME", 24),
                                 padded("PURPOSE", 10), padded("OWNER", 24), "COMPANY");
  for (const auto& account : accounts) {
    // Names and owners are cut to 22 before being padded to 24, which leaves blanks between
    // columns even for a long name. The company comes last and is neither cut nor padded.
    text += fmt::format(
        "{} {} {} {} {}\n", padded(json::to_string(account.id), 38),
        padded(one_line_text(truncate_with_ellipsis(account.name, 22)), 24),
        padded(github_purpose_word(account.purpose), 10),
        padded(one_line_text(truncate_with_ellipsis(github_account_owner_text(account), 22)), 24),
        one_line_text(github_account_company_text(account)));
  }
  return text;
}

// The checks run from the earliest stage of set-up to the last: no App, App not installed, no
// token, ready. Each returns at once, so the user sees only the next thing to do.
std::string github_app_status_text(const proto::GithubAuth& auth) {
  if (!auth.app) return "This account uses a personal access token, not a GitHub App.\n";
  const auto& app = *auth.app;
  std::string text = fmt::format("GitHub App {} (id {}), owned by {}\n", one_line_text(app.slug),
                                 app.app_id, one_line_text(app.owner));
  if (!app.installation_id) {
    return text + fmt::format(
                      "Not installed yet: open {}/apps/{}/installations/new, pick the "
                      "repositories, then run check\n",
                      kGithubWebAddress, one_line_text(app.slug));
  }
  if (!auth.token_set)
    return text + "Installed, but no token could be minted yet: run check again\n";
  // The count is optional even once a token is set; "?" keeps an unknown count apart from a real
  // 0.
  const std::string count = app.repositories ? std::to_string(*app.repositories) : "?";
  return text + fmt::format("Installed: token OK, {} repositories\n", count);
}

}  // namespace korvel::commands
