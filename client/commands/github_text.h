#pragma once

// The texts of `korvel github`: the accounts table, an account's owner and company, and the sign-in
// state of an account's GitHub App.

#include <string>
#include <vector>

#include "protocol/github.h"

namespace korvel::commands {

// Where the installation pages of GitHub Apps live.
inline constexpr std::string_view kGithubWebAddress = "https://github.com";

// "-" without an org; "{org} (user)" for a user account; the org otherwise.
std::string github_account_owner_text(const proto::GithubAccountConfig& account);

// "-" for a browse account; the company repository, else "hq".
std::string github_account_company_text(const proto::GithubAccountConfig& account);

// "browse", "factory" or "both".
std::string_view github_purpose_word(proto::ForgeAccountPurpose purpose);

// The header and one line per account, or the hint to add one in the app.
std::string github_accounts_text(const std::vector<proto::GithubAccountConfig>& accounts);

// One or two lines on the account's App: its name and owner, then whether it is installed and
// whether the node could mint a token.
std::string github_app_status_text(const proto::GithubAuth& auth);

}  // namespace korvel::commands
