// `korvel github`: the cluster's GitHub accounts, read and changed on the node. Every subcommand
// fetches the accounts first and names one by its name or id; the App's private key is read from
// its file here and goes to the node once, in the request, and nowhere else.

#include <fmt/format.h>

#include "client/commands/command_steps.h"
#include "client/commands/gen/handlers_github.h"
#include "client/commands/github_text.h"
#include "client/factory/github_accounts.h"
#include "client/factory/project_settings.h"
#include "client/mcp/gen/factory_project_tools.h"
#include "client/node_requests/projects.h"
#include "core/files/path_text.h"
#include "core/files/text_file.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "protocol/codec/json_io.h"
#include "protocol/github.h"

namespace korvel::commands {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

// A key file is a few kilobytes; anything larger is not one.
constexpr std::size_t kKeyFileLimit = std::size_t{1} << 20;

// Asks the node afresh on each call and keeps no copy between commands, so a command that looks up
// two accounts should call this once and search the one list. A failed request comes back as this
// function's own error.
asio::awaitable<Result<std::vector<proto::GithubAccountConfig>>> request_github_accounts(
    ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::github_accounts(context));
  co_return std::move(reply.accounts);
}

// Fetches the list, lets `find_github_account` match the query against it, and gives the match by
// value, so the account outlives the local list it was found in. Edit, Check and Set start here;
// Copy does not, as it needs two matches from one list.
asio::awaitable<Result<proto::GithubAccountConfig>> named_account(ConnectedContext& context,
                                                                  const std::string& query) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto accounts, co_await request_github_accounts(context));
  auto found = factory::find_github_account(accounts, query);
  if (!found) co_return Error{one_line_text(found.error().message)};
  co_return **found;
}

// The App state of the account `fields` names once the node has acted on it; word about other
// accounts is passed over, as the request declares.
template <class Request>
asio::awaitable<Status<>> request_github_app_change(ConnectedContext& context,
                                                    const Request& fields) {
  // The message sent and the filter for its answers are built from the same `fields`, so they must
  // both be made from this one request for the wait to pass over word about other accounts.
  const ClientMessage request{fields};
  const node::Accepts about_account = node::declared_answers(fields);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask_node(context, request, about_account));
  // The refusal has to be ruled out first: the `get` further down takes the reply to be
  // `GithubTokenSaved` without looking again.
  if (const auto* failed = reply.template get_if<M::GithubError>()) {
    co_return node::node_error(failed->message);
  }
  context.io.out << github_app_status_text(reply.template get<M::GithubTokenSaved>().auth);
  co_return Unit{};
}

// The key file's text, which must hold the end of a PEM private-key marker line.
Result<std::string> read_key_file(const std::filesystem::path& path) {
  // `shown` is for the error messages only. The file is opened by the untouched path, since the
  // display text may differ from it.
  const std::string shown = terminal_safe_text(files::path_utf8(path));
  // The limit is 1 << 20, or 1,048,576 bytes.
  auto text = files::read_named_utf8_file(path, kKeyFileLimit);
  if (!text) {
    return Error{fmt::format("could not read the key file {}", shown), text.error().message};
  }
  // The result has two layers: a failed read was handled above, while a read that worked but holds
  // no text means there is no such file. Both layers must be checked before the text is used.
  if (!*text) return Error{fmt::format("could not read the key file {}", shown), "no such file"};
  // Only this marker is looked for, so "BEGIN PRIVATE KEY-----" and "BEGIN RSA PRIVATE KEY-----"
  // both pass and a file holding just a certificate does not. The key itself is not parsed here.
  if ((*text)->find("PRIVATE KEY-----") == std::string::npos) {
    return Error{fmt::format("{} is not a PEM private key file", shown)};
  }
  return std::move(**text);
}

}  // namespace

asio::awaitable<Status<>> run(const cli::github::Accounts&, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto accounts, co_await request_github_accounts(context));
  context.io.out << github_accounts_text(accounts);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::github::Edit& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto account, co_await named_account(context, args.account));
  // The fields are filled by position, so their order here must follow the order in
  // `GithubAccountUpdateInput`.
  const mcp::factory_project_tools::GithubAccountUpdateInput input{
      args.account,    args.name,         args.purpose,       args.org,
      args.owner_kind, args.company_repo, args.company_run_as};
  auto settings = mcp::factory_project_tools::check_github_account_update_input(input);
  if (!settings) co_return Error{one_line_text(settings.error().message)};
  // The checked settings are laid over the account just fetched, and the result is a whole
  // account. The save request below carries that whole account, not a list of changes.
  auto edited =
      factory::github_account_with_settings(account, factory::github_account_settings(*settings));
  if (!edited) co_return Error{one_line_text(edited.error().message)};
  const ClientMessage::SaveGithubAccount request{.account = *edited};
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(context, request));
  // A failure to ask has already returned through the macro; what is left here is the node's own
  // refusal of the save.
  if (!answer) co_return node::refusal_error(answer.error());
  // The answer lists accounts, so the saved one is searched for by id: its name may be what this
  // very command changed. The line printed shows what the node now holds, not what was sent.
  for (const auto& saved : answer->accounts) {
    if (saved.id != edited->id) continue;
    context.io.out << fmt::format("Saved {}: {}, {}, company repository {}\n",
                                  one_line_text(saved.name), github_purpose_word(saved.purpose),
                                  one_line_text(github_account_owner_text(saved)),
                                  one_line_text(github_account_company_text(saved)));
    co_return Unit{};
  }
  // Reached when the node's list no longer has the id, for example after another client removed
  // the account between the fetch and the save.
  co_return Error{"the account is gone"};
}

asio::awaitable<Status<>> run(const cli::github::Check& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto account, co_await named_account(context, args.account));
  const ClientMessage::CheckGithubApp request{.account_id = account.id};
  co_return co_await request_github_app_change(context, request);
}

asio::awaitable<Status<>> run(const cli::github::Set& args, ConnectedContext& context) {
  // The account is named before the key file is touched.
  KORVEL_CO_ASSIGN_OR_RETURN(auto account, co_await named_account(context, args.account));
  // A file that cannot be used ends the command here, before any request to change the App is
  // sent.
  KORVEL_CO_ASSIGN_OR_RETURN(auto key, read_key_file(args.key_file));
  const ClientMessage::SetGithubApp request{
      .account_id = account.id, .app_id = args.app_id, .private_key = std::move(key)};
  co_return co_await request_github_app_change(context, request);
}

asio::awaitable<Status<>> run(const cli::github::Copy& args, ConnectedContext& context) {
  // One fetch serves both lookups, so target and source are compared as they stood in the same
  // list.
  KORVEL_CO_ASSIGN_OR_RETURN(auto accounts, co_await request_github_accounts(context));
  auto target = factory::find_github_account(accounts, args.account);
  if (!target) co_return Error{one_line_text(target.error().message)};
  auto from = factory::find_github_account(accounts, args.from);
  if (!from) co_return Error{one_line_text(from.error().message)};
  // The ids are compared, not the words typed: one account can be given by its name in one place
  // and by its id in the other, and the two texts would differ.
  if ((*target)->id == (*from)->id) co_return Error{"--from names the same account"};
  const ClientMessage::CopyGithubApp request{.account_id = (*target)->id,
                                             .from_account_id = (*from)->id};
  co_return co_await request_github_app_change(context, request);
}

}  // namespace korvel::commands
