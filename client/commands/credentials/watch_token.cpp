// `korvel watch-token`: the credentials of a watch companion, minted, listed and revoked on the
// connected node.
#include "client/commands/gen/handlers_credentials.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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

// The file `--out` names, claimed before the node is asked: a new owner-only file of this run made
// under the name itself (never through a symbolic link, never over what is there), so that a name
// that cannot be made is told before the node makes a token nobody would receive, and no other
// program takes the name meanwhile. Unless the token fills it, the claim goes with this object.
class TokenFileClaim {
 public:
  // Room held for the token's file while the node is asked: a block, far more than a secret.
  static constexpr std::uint64_t kTokenRoom = 4096;

  static Result<TokenFileClaim> make(const std::filesystem::path& path) {
    const std::string shown = terminal_safe_text(files::path_utf8(path));
    const auto not_made = [&](const Error& cause) {
      return Error{"failed to create " + shown + "; no token was made",
                   one_line_text(cause.full_text())};
    };
    auto name = files::Name::of(files::path_utf8(path.filename()));
    if (!name) return not_made(name.error());
    auto folder = files::Folder::open(path.has_parent_path() ? path.parent_path() : ".",
                                      files::uses::kUserNamedFolder);
    if (!folder) return not_made(folder.error());
    auto claimed = folder->open_file(*name, files::uses::kWatchTokenFile);
    if (!claimed) {
      // Taken since it was looked at: the words of a name that is held.
      if (auto held = folder->status_of(*name); held && *held) {
        return Error{shown + " already exists"};
      }
      return not_made(claimed.error());
    }
    // The claim made durable, and room for the token held in it, before the node is asked: a
    // file system that cannot sync or a disk that is full is told while no token exists yet.
    const auto unready = [&](const Error& cause) {
      (void)folder->remove(*name);
      return not_made(cause);
    };
    if (auto reserved = claimed->reserve(kTokenRoom); !reserved) return unready(reserved.error());
    if (auto synced = claimed->sync(); !synced) return unready(synced.error());
    if (auto synced = folder->sync(); !synced) return unready(synced.error());
    return TokenFileClaim(std::move(*folder), std::move(*name), std::move(*claimed), shown);
  }

  TokenFileClaim(TokenFileClaim&& other) noexcept
      : folder_(std::move(other.folder_)),
        name_(std::move(other.name_)),
        claim_(std::move(other.claim_)),
        shown_(std::move(other.shown_)),
        kept_(other.kept_) {
    other.kept_ = true;
  }
  TokenFileClaim& operator=(TokenFileClaim&&) = delete;
  ~TokenFileClaim() {
    if (!kept_) drop();
  }

  // Why the token is not at the name as it should be: the cause, and whether it lies there all
  // the same (moved onto the name, its folder not synced).
  struct NotFilled {
    Error error;
    bool in_place = false;
  };

  // Puts the token at the claimed name: written to a file of this run beside it, synced, and
  // moved onto the claim, the folder synced. At every step, and after a run killed at any, the
  // name holds the empty claim or the whole token, never a part of it. A token that is not in
  // place answers the cause alone (the caller undoes what the node made); one in place whose
  // folder could not be synced says how to undo it.
  Result<Unit, NotFilled> fill(const std::string& token) {
    // The room held in the claim is given back for the token's own file to take.
    (void)claim_.truncate(0);
    const std::string prefix = "." + name_.text() + ".";
    constexpr std::string_view kSuffix = ".part";
    folder_.remove_temporaries_of_ended_runs(prefix, kSuffix);
    auto made = folder_.create_run_temporary(prefix, kSuffix, files::uses::kWatchTokenFile);
    if (!made) return NotFilled{std::move(made.error())};
    const auto failed = [&](Error cause) {
      (void)folder_.remove(made->name);
      return NotFilled{std::move(cause)};
    };
    Status<> written = made->file.write(token + "\n");
    if (written) written = made->file.sync();
    if (written) written = made->file.close();
    if (!written) return failed(std::move(written.error()));
    // The token replaces this run's claim alone, never what another program put at the name.
    // The claim is held open until then, so that no file made since can have its identity.
    if (!still_claimed()) {
      kept_ = true;
      return failed(Error{shown_ + " is no longer the file this run made"});
    }
    (void)claim_.close();
    if (auto placed = folder_.rename(made->name, name_, files::OnNameHeld::replace); !placed) {
      if (placed.error().renamed) {
        kept_ = true;
        return NotFilled{Error{shown_ +
                                   " holds the token, but its folder could not be synced, so a "
                                   "power loss may lose the file" +
                                   std::string(kRevokeHint),
                               placed.error().full_text()},
                         true};
      }
      return failed(placed.error());
    }
    kept_ = true;
    return Unit{};
  }

  const std::string& shown() const { return shown_; }

  static constexpr std::string_view kRevokeHint =
      " (the token exists on the node: revoke it with `korvel watch-token revoke`)";

 private:
  TokenFileClaim(files::Folder folder, files::Name name, files::OpenFile claim, std::string shown)
      : folder_(std::move(folder)),
        name_(std::move(name)),
        claim_(std::move(claim)),
        shown_(std::move(shown)) {}

  bool still_claimed() const {
    auto now = folder_.status_of(name_);
    return now && *now && (*now)->kind == files::FileKind::regular &&
           (*now)->identity == claim_.status().identity;
  }
  // Removes the claim while the name still leads to it.
  void drop() {
    if (still_claimed()) (void)folder_.remove(name_);
  }

  files::Folder folder_;
  files::Name name_;
  files::OpenFile claim_;  // held open while the node is asked
  std::string shown_;
  bool kept_ = false;  // the name is left as it is: it holds the token, or is no longer the claim
};

asio::awaitable<Result<ServerMessage>> token_reply(ConnectedContext& context,
                                                   const ClientMessage& request) {
  const node::Accepts answers = [](const ServerMessage& m) {
    return m.holds<M::WatchTokenCreated>() || m.holds<M::WatchTokenList>();
  };
  co_return co_await ask_node(context, request, answers);
}

// A token the node made for a file that could not be written is revoked at once, so that no
// live token is left that nobody received; where the revoke fails too, the words name the token
// to revoke.
asio::awaitable<Status<>> revoke_unwritten(ConnectedContext& context, const std::string& token_id,
                                           const std::string& shown, const Error& cause) {
  const std::string cause_text = one_line_text(cause.full_text());
  const ClientMessage revoke{ClientMessage::RevokeWatchToken{token_id}};
  auto revoked = co_await token_reply(context, revoke);
  if (revoked && revoked->holds<M::WatchTokenList>()) {
    co_return Error{"failed to write " + shown + "; the token " + one_line_text(token_id) +
                        " the node made for it was revoked",
                    cause_text};
  }
  const std::string why =
      revoked ? std::string("the node answered otherwise") : revoked.error().full_text();
  co_return Error{"failed to write " + shown +
                      " (the token exists on the node: revoke it with `korvel watch-token revoke " +
                      one_line_text(token_id) + "`)",
                  std::vector<std::string>{cause_text, "revoking it: " + one_line_text(why)}};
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
  // The file is made before the node makes the token: a refusal of either leaves neither.
  std::optional<TokenFileClaim> out_file;
  if (args.out) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto claimed, TokenFileClaim::make(*args.out));
    out_file.emplace(std::move(claimed));
  }
  KORVEL_CO_ASSIGN_OR_RETURN(const auto made, co_await ask(context, create));
  const std::string id = one_line_text(made.token.id);
  const std::string label = one_line_text(made.token.label);
  if (out_file) {
    if (auto filled = out_file->fill(made.secret); !filled) {
      if (filled.error().in_place) co_return std::move(filled.error().error);
      co_return co_await revoke_unwritten(context, made.token.id, out_file->shown(),
                                          filled.error().error);
    }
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
