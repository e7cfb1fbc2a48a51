// `korvel git`: the git state of a project's folder on the connected node. The node runs git;
// each command sends one request and prints the outcome of its one reply.

#include <fmt/format.h>

#include <ostream>
#include <string>

#include "client/commands/command_steps.h"
#include "client/commands/gen/handlers_project_files.h"
#include "client/commands/stream_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/request.h"
#include "protocol/git.h"

namespace korvel::commands {

namespace asio = boost::asio;

namespace {

// The parameter type asks for text already reduced to one line, so a caller with a raw string has
// to pass it through `one_line_text` first.
Error git_error(const OneLineText& message) {
  return Error{fmt::format("git error: {}", message)};
}

void append_changes(std::string& text, std::string_view title,
                    const std::vector<proto::GitChange>& changes) {
  if (changes.empty()) return;
  text += fmt::format("\n{}\n", title);
  for (const auto& change : changes) {
    if (change.old_path) {
      text += fmt::format("  {} {} -> {}\n", one_line_text(change.status),
                          one_line_text(*change.old_path), one_line_text(change.path));
    } else {
      text += fmt::format("  {} {}\n", one_line_text(change.status), one_line_text(change.path));
    }
  }
}

// Follows the same section rules for entries that are bare paths; the caller supplies the mark
// that stands in the status column.
void append_paths(std::string& text, std::string_view title, std::string_view mark,
                  const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  text += fmt::format("\n{}\n", title);
  for (const auto& path : paths) text += fmt::format("  {} {}\n", mark, one_line_text(path));
}

// The sections are appended in a fixed order, and this order is what the user reads. With branch
// "main", upstream "origin/main", 2 ahead and 1 behind, the first line is "On branch main
// (upstream: origin/main, +2 -1)". Without a branch that line is left out and the sections still
// follow.
std::string status_text(const ServerMessage::GitStatusResult& status) {
  if (!status.is_repo) return "Not a git repository.\n";
  std::string text;
  if (status.branch) {
    if (status.upstream) {
      text += fmt::format("On branch {} (upstream: {}, +{} -{})\n", one_line_text(*status.branch),
                          one_line_text(*status.upstream), status.ahead, status.behind);
    } else {
      text += fmt::format("On branch {} (no upstream)\n", one_line_text(*status.branch));
    }
  }
  append_changes(text, "Staged changes:", status.staged);
  append_changes(text, "Unstaged changes:", status.unstaged);
  // Ignored files do not count as changes: a folder that has only ignored files gets the clean
  // message and then the list of ignored files. Untracked files do count, though they are printed
  // further down.
  if (status.staged.empty() && status.unstaged.empty() && status.untracked.empty()) {
    text += "Nothing to commit, working tree clean.\n";
  }
  append_paths(text, "Untracked files:", "?", status.untracked);
  append_paths(text, "Ignored files:", "!", status.ignored);
  return text;
}

std::string repos_text(const ServerMessage::GitReposResult& list) {
  std::string text;
  if (list.repos.empty()) text += "No git repositories in this project folder.\n";
  for (const auto& repo : list.repos) {
    // An empty entry stands for the project folder itself and is spelled out, since it would
    // otherwise print as a blank line.
    text += repo.empty() ? std::string{". (the project folder)"} : one_line_text(repo);
    text += '\n';
  }
  // The note does not depend on the list, so a scan that stopped early without finding anything
  // prints both the "No git repositories" line and this one.
  if (list.truncated) text += "(list cut short: the folder is too large to scan fully)\n";
  return text;
}

// Sends an action and prints the node's message on `out` (commit, pull, push) or on `err`
// (stage, unstage, whose result is only a confirmation).
template <class Request>
asio::awaitable<Status<>> run_action(const Request& request, bool to_err,
                                     ConnectedContext& context) {
  // Three failures are told apart: the exchange fails and the macro returns its error unchanged,
  // the node refuses the request, or the node answers that the git action failed. The last two get
  // the "git error: " prefix.
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(context, request));
  if (!answer) co_return git_error(answer.error().message);
  // The `template` keyword is required because the type of `answer` depends on `Request`; without
  // it `<` would be parsed as less-than.
  if (const auto* failed = answer->template get_if<ServerMessage::GitActionError>()) {
    co_return git_error(one_line_text(failed->message));
  }
  // The error reply has been ruled out above, so the action result is the alternative expected
  // here.
  const auto& result = answer->template get<ServerMessage::GitActionResult>();
  (to_err ? context.io.err : context.io.out) << one_line_text(result.message) << '\n';
  co_return Unit{};
}

}  // namespace

// The listing is matched to this request by its id: a listing another client asked for may
// arrive first on a shared node.
asio::awaitable<Status<>> run(const cli::git::Repos& args, ConnectedContext& context) {
  ClientMessage::GitListRepos request{.project_id = args.project_id};
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(context, request));
  if (!answer) co_return git_error(answer.error().message);
  context.io.out << repos_text(*answer);
  co_return Unit{};
}

// Ignored files are requested from the node only with the flag; the printing code needs no flag of
// its own, as an empty list prints nothing.
asio::awaitable<Status<>> run(const cli::git::Status& args, ConnectedContext& context) {
  const ClientMessage::GitStatus request{
      .project_id = args.project_id, .repo = args.repo, .include_ignored = args.ignored};
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(context, request));
  if (!answer) co_return git_error(answer.error().message);
  context.io.out << status_text(*answer);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::git::Diff& args, ConnectedContext& context) {
  const ClientMessage::GitDiff request{
      .project_id = args.project_id, .repo = args.repo, .path = args.path, .staged = args.cached};
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(context, request));
  if (!answer) co_return git_error(answer.error().message);
  const auto& patch = answer->patch;
  // An empty patch is a success with its own message, so the user can tell it from a command that
  // printed nothing.
  if (patch.empty()) {
    context.io.out << "(no diff)\n";
  } else {
    // A patch depends on its line breaks, so it is written as a block and not through
    // `one_line_text`.
    write_node_content(context.io.out, context.io.out_is_terminal, patch);
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::git::Stage& args, ConnectedContext& context) {
  const ClientMessage::GitStage request{
      .project_id = args.project_id, .repo = args.repo, .paths = args.paths};
  // `true` sends the confirmation to the error stream, leaving standard output empty for scripts.
  co_return co_await run_action(request, true, context);
}

asio::awaitable<Status<>> run(const cli::git::Unstage& args, ConnectedContext& context) {
  const ClientMessage::GitUnstage request{
      .project_id = args.project_id, .repo = args.repo, .paths = args.paths};
  co_return co_await run_action(request, true, context);
}

asio::awaitable<Status<>> run(const cli::git::Commit& args, ConnectedContext& context) {
  const ClientMessage::GitCommit request{.project_id = args.project_id,
                                         .repo = args.repo,
                                         .message = args.message,
                                         .amend = args.amend};
  // `false` puts the node's message on standard output, reduced to one line even if git reported
  // several.
  co_return co_await run_action(request, false, context);
}

asio::awaitable<Status<>> run(const cli::git::Pull& args, ConnectedContext& context) {
  const ClientMessage::GitPull request{.project_id = args.project_id, .repo = args.repo};
  co_return co_await run_action(request, false, context);
}

// Like the pull, this names only the project and the repository; no remote or branch is sent, so
// that choice is made on the node's side.
asio::awaitable<Status<>> run(const cli::git::Push& args, ConnectedContext& context) {
  const ClientMessage::GitPush request{.project_id = args.project_id, .repo = args.repo};
  co_return co_await run_action(request, false, context);
}

}  // namespace korvel::commands
