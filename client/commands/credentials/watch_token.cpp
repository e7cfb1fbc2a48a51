// `korvel watch-token`: the credentials of a watch companion, minted, listed and revoked on the
// connected node.
#include "client/commands/gen/handlers_credentials.h"

#include <chrono>
#include <filesystem>
#include <ostream>

#include "client/commands/command_steps.h"
#include "client/commands/credentials/watch_tokens.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "core/text_trim.h"
#include "platform/environment_variables.h"
#include "platform/system_words.h"
#include "protocol/cluster.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace watch = cli::watch_token;
using node::holds;
using M = ServerMessage;

namespace {

// Created new, owner-only, never through a symbolic link; a failed write leaves no part of the
// token behind.
Status<> write_watch_token_file(const std::filesystem::path& path, const std::string& token) {
  const std::string shown = terminal_safe_text(files::path_utf8(path));
  // The node made the token before any of this: each failure says how to undo it.
  constexpr std::string_view kOnTheNode =
      "the token exists on the node: revoke it with `korvel watch-token revoke`";
  const std::string revoke_hint = " (" + std::string(kOnTheNode) + ")";
  const auto not_created = [&](const Error& cause) {
    return Error{
        "failed to create " + shown + " (it must not exist yet; " + std::string(kOnTheNode) + ")",
        one_line_text(cause.full_text())};
  };
  auto name = files::Name::of(files::path_utf8(path.filename()));
  if (!name) return not_created(name.error());
  auto folder = files::Folder::open(path.has_parent_path() ? path.parent_path() : ".",
                                    files::uses::kUserNamedFolder);
  if (!folder) return not_created(folder.error());
  // The token goes to a file of this run beside the name, synced, then given the name only if it
  // is still free, and the folder synced: a run killed at any step leaves no file at the name or
  // the whole token there, never an empty file that a rerun would refuse to write over.
  const std::string prefix = "." + name->text() + ".";
  constexpr std::string_view kSuffix = ".part";
  folder->remove_temporaries_of_ended_runs(prefix, kSuffix);
  auto made = folder->create_run_temporary(prefix, kSuffix, files::uses::kWatchTokenFile);
  if (!made) return not_created(made.error());
  Status<> written = made->file.write(token + "\n");
  if (written) written = made->file.sync();
  if (written) written = made->file.close();
  if (!written) {
    (void)folder->remove(made->name);
    return Error{"failed to write " + shown + revoke_hint, written.error().full_text()};
  }
  if (auto placed = folder->rename(made->name, *name, files::OnNameHeld::refuse); !placed) {
    if (placed.error().renamed) {
      return Error{shown +
                       " holds the token, but its folder could not be synced, so a power loss "
                       "may lose the file" +
                       revoke_hint,
                   placed.error().full_text()};
    }
    (void)folder->remove(made->name);
    return not_created(placed.error());
  }
  return Unit{};
}

asio::awaitable<Result<ServerMessage>> token_reply(ConnectedContext& context,
                                                   const ClientMessage& request) {
  const node::Accepts answers = [](const ServerMessage& m) {
    return m.holds<M::WatchTokenCreated>() || m.holds<M::WatchTokenList>();
  };
  co_return co_await ask_node(context, request, answers);
}

}  // namespace

asio::awaitable<Status<>> run(const watch::Create& args, ConnectedContext& context) {
  if (args.out) {
    std::error_code unread;
    if (std::filesystem::exists(std::filesystem::symlink_status(*args.out, unread))) {
      co_return Error{terminal_safe_text(files::path_utf8(*args.out)) + " already exists"};
    }
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto create,
                             build_create_watch_token_request(args.label, args.scopes, args.expires,
                                                              std::chrono::system_clock::now()));
  KORVEL_CO_ASSIGN_OR_RETURN(const auto made, co_await ask(context, create));
  const std::string id = one_line_text(made.token.id);
  const std::string label = one_line_text(made.token.label);
  if (args.out) {
    KORVEL_CO_TRY(write_watch_token_file(*args.out, made.secret));
    context.io.err << "Watch token " << id << " (" << label << ") created and written to "
                   << terminal_safe_text(files::path_utf8(*args.out)) << " ("
                   << platform::system_words().owner_only_file
                   << "). Store it in the watch companion, then delete the file.\n";
    co_return Unit{};
  }
  if (platform::environment_value("KORVEL_SESSION_ID")) {
    context.io.err << "Warning: this terminal is a Korvel session, so the token stays in its "
                      "scrollback and recordings. Prefer --out <file>.\n";
  }
  context.io.err << "Watch token " << id << " (" << label
                 << ") created. It is shown once; store it in the watch companion now:\n"
                 << std::flush;
  context.io.out << terminal_safe_text(made.secret) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const watch::List&, ConnectedContext& context) {
  const ClientMessage request{ClientMessage::ListWatchTokens{}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await token_reply(context, request));
  if (const auto* listed = reply.get_if<M::WatchTokenList>()) {
    print_watch_tokens(listed->tokens, std::chrono::system_clock::now(), context.io.out);
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const watch::Revoke& args, ConnectedContext& context) {
  const ClientMessage request{ClientMessage::RevokeWatchToken{trim_white_space(args.id)}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await token_reply(context, request));
  if (const auto* listed = reply.get_if<M::WatchTokenList>()) {
    context.io.err << "Revoked.\n" << std::flush;
    print_watch_tokens(listed->tokens, std::chrono::system_clock::now(), context.io.out);
  }
  co_return Unit{};
}

}  // namespace korvel::commands
