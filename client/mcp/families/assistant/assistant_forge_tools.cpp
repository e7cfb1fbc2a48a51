// The assistant's condensed views of the forges: open GitHub pull requests and Azure DevOps pull
// requests and work items, from the snapshots each account's host node keeps. The account list
// comes first, then one snapshot request per account, each on its own connection.

#include <algorithm>

#include "client/mcp/families/assistant/assistant_tools.h"
#include "client/mcp/gen/agent_context_tools.h"
#include "client/node_requests/projects.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_request.h"
#include "client/tool_framework/tool_text.h"
#include "core/result/result_try.h"
#include "core/text_case.h"
#include "protocol/azure_devops.h"
#include "protocol/codec/write.h"
#include "protocol/github.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using codec::to_json_value;

namespace {

// Caps the pull requests and the work items shown per account. The pull request totals go on
// counting past it.
constexpr std::size_t kPullsShown = 50;

// Byte for byte with A-Z folded to a-z; texts of other lengths never match.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// `filter` has to be lower-cased already, as only `text` is lowered here: "api" is found in
// "Org/API-server", whereas "API" would match nothing. No filter lets everything through.
bool contains_lowered(std::string_view text, const std::optional<std::string>& filter) {
  return !filter || unicode_lower(text).find(*filter) != std::string::npos;
}

// A missing time becomes an empty JSON value, so the key stays in the object and the reader sees
// that there is none.
json::Value time_value(const std::optional<json::Timestamp>& at) {
  if (!at) return json::Value();
  return json::Value(json::to_string(*at));
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// The accounts an "account" filter lets through: by id, or by a part of the name.
template <class Account>
std::vector<const Account*> matching_accounts(const std::vector<Account>& accounts,
                                              const std::optional<std::string>& filter) {
  // The pointers reach into `accounts`, which the caller has to keep alive and unchanged while it
  // uses them. Their order is that of the account list.
  std::vector<const Account*> kept;
  const std::optional<std::string> lowered =
      filter ? std::optional<std::string>(unicode_lower(*filter)) : std::nullopt;
  for (const Account& account : accounts) {
    // The id has to match whole, the name only in part: "work" keeps both "Work" and "homework".
    // Without a filter every account is kept.
    if (!lowered || json::to_string(account.id) == *lowered ||
        unicode_lower(account.name).find(*lowered) != std::string::npos) {
      kept.push_back(&account);
    }
  }
  return kept;
}

// Lower-cases the repository filter once, as contains_lowered needs it; a filter left out stays
// empty and matches every repository.
std::optional<std::string> repo_filter(
    const tool_framework::Checked<std::optional<std::string>>& given_repo) {
  auto repo = tool_framework::given(given_repo);
  if (repo) *repo = unicode_lower(*repo);
  return repo;
}

json::Value error_entry(const std::string& account, const std::string& message) {
  json::Object entry;
  entry.insert("account", json::Value(account));
  entry.insert("error", json::Value(message));
  return json::Value(std::move(entry));
}

}  // namespace

// One pull request as seen by the account's own user. "mine" and "waits_for_my_review" both
// compare with `login`, so without a login both are false, whoever the author and the reviewers
// are.
json::Value github_pull_summary(const proto::GithubPull& pull,
                                const std::optional<std::string>& login) {
  const auto is_me = [&login](std::string_view who) {
    // Letter case is ignored, so the login "octo" recognises the author "Octo".
    return login && same_ignoring_ascii_case(who, *login);
  };
  json::Object out;
  out.insert("author", json::Value(pull.author));
  out.insert("checks", json::Value(proto::wire_name(pull.checks)));
  out.insert("draft", json::Value(pull.draft));
  out.insert("mine", json::Value(is_me(pull.author)));
  out.insert("number", json::Value(pull.number));
  out.insert("repo", json::Value(pull.repo));
  out.insert("requested_reviewers", to_json_value(pull.requested_reviewers));
  // A pull request without a review decision keeps the key, with an empty value.
  out.insert("review", pull.review_decision ? json::Value(proto::wire_name(*pull.review_decision))
                                            : json::Value());
  out.insert("title", json::Value(pull.title));
  out.insert("updated_at", json::Value(json::to_string(pull.updated_at)));
  out.insert("url", json::Value(pull.html_url));
  // True as soon as one requested reviewer is this user; an empty reviewer list gives false.
  out.insert("waits_for_my_review",
             json::Value(std::any_of(pull.requested_reviewers.begin(),
                                     pull.requested_reviewers.end(), is_me)));
  return json::Value(std::move(out));
}

// One account's entry, built from its snapshot alone. The repository filter applies to the pull
// requests and to the failing runs alike, so both numbers speak of the same repositories.
json::Value github_account_summary(const proto::GithubAccountConfig& account,
                                   const proto::GithubSnapshot& snapshot,
                                   const std::optional<std::string>& repo) {
  json::Array pulls;
  std::uint64_t open = 0;
  for (const proto::GithubPull& pull : snapshot.pulls) {
    if (!contains_lowered(pull.repo, repo)) continue;
    // Counts first and then compares, so the 50th pull request is still shown. With 63 matches
    // "open_pulls" is 63 and "pulls" holds 50, which lets the reader see that the list was cut.
    if (++open <= kPullsShown) pulls.push_back(github_pull_summary(pull, snapshot.auth.login));
  }
  const auto failing = std::count_if(
      snapshot.runs.begin(), snapshot.runs.end(), [&repo](const proto::GithubWorkflowRun& run) {
        // Only the conclusion "failure" counts; runs that ended in another way, or have not ended,
        // are left out.
        return run.conclusion == "failure" && contains_lowered(run.repo, repo);
      });
  json::Object out;
  out.insert("account", json::Value(account.name));
  out.insert("failing_workflow_runs", json::Value(static_cast<std::uint64_t>(failing)));
  out.insert("login", optional_text(snapshot.auth.login));
  out.insert("open_pulls", json::Value(open));
  out.insert("pulls", json::Value(std::move(pulls)));
  // The last error and the fetch time stand beside the data, so the reader can judge how current
  // the snapshot is.
  out.insert("sync_error", optional_text(snapshot.last_error));
  out.insert("synced_at", time_value(snapshot.fetched_at));
  out.insert("token_set", json::Value(snapshot.auth.token_set));
  return json::Value(std::move(out));
}

// Here a user is recognised by id, not by name, and may have several: a match with any entry of
// `user_ids` counts. With an empty list, "mine" and "waits_for_my_vote" are both false.
json::Value azure_devops_pull_summary(const proto::AzureDevopsPull& pull,
                                      const std::vector<std::string>& user_ids) {
  const auto is_me = [&user_ids](std::string_view id) {
    return std::any_of(user_ids.begin(), user_ids.end(), [id](const std::string& mine) {
      return same_ignoring_ascii_case(id, mine);
    });
  };
  json::Array votes;
  bool waits = false;
  for (const proto::AzureDevopsReviewer& reviewer : pull.reviewers) {
    json::Object vote;
    vote.insert("required", json::Value(reviewer.is_required));
    vote.insert("reviewer", json::Value(reviewer.display_name));
    vote.insert("vote", json::Value(proto::wire_name(reviewer.vote)));
    votes.push_back(json::Value(std::move(vote)));
    // Waits only while this user is a reviewer who has not voted; whether the review is required
    // plays no part. If the user is listed under two ids and one has voted, the other still makes
    // it wait. The loop does not stop here, since the votes of the remaining reviewers are still
    // to be collected.
    if (reviewer.vote == proto::AzureDevopsVote::NoVote && is_me(reviewer.id)) waits = true;
  }
  json::Object out;
  out.insert("author", json::Value(pull.author));
  out.insert("checks", json::Value(proto::wire_name(pull.checks)));
  out.insert("created_at", json::Value(json::to_string(pull.created_at)));
  out.insert("draft", json::Value(pull.draft));
  out.insert("id", json::Value(pull.id));
  // Compares the author's id, while "author" above shows the name.
  out.insert("mine", json::Value(is_me(pull.author_id)));
  out.insert("repo", json::Value(pull.repo));
  out.insert("title", json::Value(pull.title));
  out.insert("url", json::Value(pull.web_url));
  out.insert("votes", json::Value(std::move(votes)));
  out.insert("waits_for_my_vote", json::Value(waits));
  return json::Value(std::move(out));
}

json::Value azure_devops_account_summary(const proto::AzureDevopsAccountConfig& account,
                                         const proto::AzureDevopsSnapshot& snapshot,
                                         const std::optional<std::string>& repo) {
  json::Array pulls;
  std::uint64_t active = 0;
  for (const proto::AzureDevopsPull& pull : snapshot.pulls) {
    if (!contains_lowered(pull.repo, repo)) continue;
    // The same cut as for GitHub: the total keeps growing after the 50th entry, while the list
    // stops there.
    if (++active <= kPullsShown) {
      pulls.push_back(azure_devops_pull_summary(pull, snapshot.auth.user_ids));
    }
  }
  const auto failed = std::count_if(
      snapshot.builds.begin(), snapshot.builds.end(), [&repo](const proto::AzureDevopsBuild& b) {
        // A build that names no repository is counted whatever the filter, since it cannot be
        // ruled out. One that names a repository has to match.
        return b.result == "failed" && (!b.repo || contains_lowered(*b.repo, repo));
      });
  json::Array items;
  // The first 50 work items in the snapshot's order. The repository filter does not apply to them,
  // and unlike for pull requests no total is given.
  for (std::size_t i = 0; i < snapshot.work_items.size() && i < kPullsShown; ++i) {
    const proto::AzureDevopsWorkItem& item = snapshot.work_items[i];
    json::Object summary;
    summary.insert("id", json::Value(item.id));
    summary.insert("org", json::Value(item.org));
    summary.insert("project", json::Value(item.project));
    summary.insert("state", json::Value(item.state));
    summary.insert("title", json::Value(item.title));
    summary.insert("type", json::Value(item.work_item_type));
    summary.insert("url", json::Value(item.web_url));
    items.push_back(json::Value(std::move(summary)));
  }
  json::Object out;
  out.insert("account", json::Value(account.name));
  out.insert("active_pulls", json::Value(active));
  out.insert("failed_recent_builds", json::Value(static_cast<std::uint64_t>(failed)));
  out.insert("organizations", to_json_value(snapshot.organizations));
  out.insert("pulls", json::Value(std::move(pulls)));
  out.insert("sync_error", optional_text(snapshot.last_error));
  out.insert("synced_at", time_value(snapshot.fetched_at));
  out.insert("token_set", json::Value(snapshot.auth.token_set));
  out.insert("user", optional_text(snapshot.auth.display_name));
  out.insert("work_items", json::Value(std::move(items)));
  return json::Value(std::move(out));
}

namespace assistant {

asio::awaitable<Result<std::string>> github_prs(const agent_context_tools::GithubPrsArgs& args,
                                                const tool_framework::Endpoint& endpoint) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::github_accounts(endpoint));
  const auto& accounts = reply.accounts;
  const auto kept = matching_accounts(accounts, tool_framework::given(args.account));
  // Two causes lead here and get different texts: no account is set up at all, or the filter
  // matched none of those that are.
  if (kept.empty()) {
    co_return Error{accounts.empty() ? "no GitHub account is configured (Settings -> GitHub)"
                                     : "no GitHub account matches"};
  }
  // Prepared once, before the loop, and used for every account.
  const auto repo = repo_filter(args.repo);
  json::Array entries;
  for (const proto::GithubAccountConfig* account : kept) {
    // The accounts are asked one after the other, so the entries keep the order of the account
    // list and the waiting times add up.
    const ClientMessage::GetGithubSnapshot request{account->id};
    KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(endpoint, request));
    if (!answer) {
      entries.push_back(error_entry(account->name, answer.error().message));
    } else {
      entries.push_back(github_account_summary(*account, answer->snapshot, repo));
    }
  }
  co_return tool_framework::tool_text_from_json_list(std::move(entries), endpoint.token);
}

// Takes the same course as github_prs: list the accounts, filter them, fetch each snapshot in turn
// and condense it into one entry.
asio::awaitable<Result<std::string>> azure_devops(const agent_context_tools::AzureDevopsArgs& args,
                                                  const tool_framework::Endpoint& endpoint) {
  const ClientMessage::ListAzureDevopsAccounts list{};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(endpoint, list));
  const auto& accounts = reply.accounts;
  const auto kept = matching_accounts(accounts, tool_framework::given(args.account));
  // Checked before any snapshot is requested, so a filter that matches nothing costs only the
  // account list.
  if (kept.empty()) {
    co_return Error{accounts.empty()
                        ? "no Azure DevOps account is configured (Settings -> Azure DevOps)"
                        : "no Azure DevOps account matches"};
  }
  const auto repo = repo_filter(args.repo);
  json::Array entries;
  for (const proto::AzureDevopsAccountConfig* account : kept) {
    const ClientMessage::GetAzureDevopsSnapshot request{account->id};
    KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(endpoint, request));
    if (!answer) {
      entries.push_back(error_entry(account->name, answer.error().message));
    } else {
      entries.push_back(azure_devops_account_summary(*account, answer->snapshot, repo));
    }
  }
  // The session's token is passed along with the finished entries, as it is in github_prs.
  co_return tool_framework::tool_text_from_json_list(std::move(entries), endpoint.token);
}

}  // namespace assistant

}  // namespace korvel::mcp
