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
#include "core/files/file_system_refusal.h"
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

// The file `--out` names is made ready before the node is asked, and the name itself is left
// alone until it can hold the whole token: the token's file is first a claim of this run beside
// the name (".{name}.{pid}-{start}.{hex}.claim", a new owner-only file, never through a link),
// with room for the token held in it and synced with its folder, so that a folder where nothing
// can be made, a full disk or a sync that fails is told before the node makes a token nobody
// would receive. Once the token is written into the claim and synced, the claim is moved onto
// the name by the move that never replaces a held name: a name another program took meanwhile
// keeps what it holds. A run killed while the node is asked leaves its claim beside the name,
// never at it; the next run for the name removes the claims of runs that have ended, judged by
// their run's identity (run_temporary.h). Unless it takes the name, the claim goes with this
// object, and only while it is still the file this run made.
class TokenFileClaim {
 public:
  // Room held for the token's file while the node is asked: a block, far more than a secret.
  static constexpr std::uint64_t kTokenRoom = 4096;

  static Result<TokenFileClaim> make(const std::filesystem::path& path) {
    const std::string shown = terminal_safe_text(files::path_utf8(path));
    const auto not_made = [&](const Error& cause) {
      // What the file system refuses is said of the user's own name, never of the claim's.
      auto words = files::file_system_refusal_words(cause);
      return Error{"failed to create " + shown + "; no token was made",
                   one_line_text(words ? *words : cause.full_text())};
    };
    auto name = files::Name::of(files::path_utf8(path.filename()));
    if (!name) return not_made(name.error());
    auto folder = files::Folder::open(path.has_parent_path() ? path.parent_path() : ".",
                                      files::uses::kUserNamedFolder);
    if (!folder) return not_made(folder.error());
    // The name judged in its folder: a name the system cannot hold is told here, and a move's
    // claim an ended run left there is no file of the user's.
    auto there = folder->holder_of(*name);
    if (!there) return not_made(there.error());
    if (*there) return Error{shown + " already exists"};
    const std::string prefix = claim_prefix(*name);
    folder->remove_temporaries_of_ended_runs(prefix, kClaimSuffix);
    auto claimed = folder->create_run_temporary(prefix, kClaimSuffix, files::uses::kWatchTokenFile);
    if (!claimed) return not_made(claimed.error());
    // The claim made durable, and room for the token held in it, before the node is asked: a
    // file system that cannot sync or a disk that is full is told while no token exists yet.
    const auto unready = [&](const Error& cause) {
      (void)folder->remove(claimed->name);
      return not_made(cause);
    };
    const Status<> room = claimed->file.reserve(kTokenRoom);
    if (!room) return unready(room.error());
    if (auto synced = claimed->file.sync(); !synced) return unready(synced.error());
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

  // Puts the token at the name: written into the claim, synced, and moved onto the name, which
  // it takes only while nothing holds it, the folder synced. At every step, and after a run
  // killed at any, the name holds nothing of this run's or the whole token. A token that is not
  // in place answers the cause alone (the caller revokes what the node made); one in place whose
  // folder could not be synced says how to undo it.
  Result<Unit, NotFilled> fill(const std::string& token) {
    // The token goes into this run's claim alone, and to the name from it alone, never into or
    // from a file another program put in its place. The claim is held open until then, so that
    // no file made since can have its identity.
    const auto taken = [&] {
      kept_ = true;
      return NotFilled{Error{claim_shown() + " is no longer the file this run made"}};
    };
    if (!still_claimed()) return taken();
    Status<> written = claim_.file.write(token + "\n");
    if (written) written = claim_.file.sync();
    if (!written) return NotFilled{std::move(written.error())};
    if (!still_claimed()) return taken();
    if (auto closed = claim_.file.close(); !closed) return NotFilled{std::move(closed.error())};
    auto placed = folder_.rename(claim_.name, name_, files::OnNameHeld::refuse);
    if (!placed) {
      if (placed.error().renamed) {
        kept_ = true;
        return NotFilled{Error{shown_ +
                                   " holds the token, but its folder could not be synced, so a "
                                   "power loss may lose the file" +
                                   std::string(kRevokeHint),
                               placed.error().full_text()},
                         true};
      }
      if (placed.error().system == files::SystemCondition::exists) {
        return NotFilled{Error{shown_ +
                               " was made by another program while the node was asked, and is "
                               "kept as it is"}};
      }
      return NotFilled{placed.error()};
    }
    kept_ = true;
    return Unit{};
  }

  const std::string& shown() const { return shown_; }

  static constexpr std::string_view kRevokeHint =
      " (the token exists on the node: revoke it with `korvel watch-token revoke`)";

 private:
  static constexpr std::string_view kClaimSuffix = ".claim";
  // The most of the name a claim's name holds: the rest of it (the run's identity, 32 hex
  // digits, the suffix) takes at most 80 bytes of the 255 a name may have.
  static constexpr std::size_t kNameInClaim = 175;

  // ".{name}.", the name cut to what a claim's name holds (at a character's start).
  static std::string claim_prefix(const files::Name& name) {
    std::string_view kept = name.text();
    if (kept.size() > kNameInClaim) {
      std::size_t cut = kNameInClaim;
      while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
      kept = kept.substr(0, cut);
    }
    return "." + std::string(kept) + ".";
  }

  TokenFileClaim(files::Folder folder, files::Name name, files::Folder::Made claim,
                 std::string shown)
      : folder_(std::move(folder)),
        name_(std::move(name)),
        claim_(std::move(claim)),
        shown_(std::move(shown)) {}

  std::string claim_shown() const {
    return terminal_safe_text(
        files::path_utf8(folder_.path() / files::path_of_utf8(claim_.name.text())));
  }
  bool still_claimed() const {
    auto now = folder_.status_of(claim_.name);
    return now && *now && (*now)->kind == files::FileKind::regular &&
           (*now)->identity == claim_.file.status().identity;
  }
  // Removes the claim while its name still leads to it: another program's file there is kept.
  void drop() {
    if (still_claimed()) (void)folder_.remove(claim_.name);
  }

  files::Folder folder_;
  files::Name name_;
  files::Folder::Made claim_;  // held open while the node is asked
  std::string shown_;
  bool kept_ = false;  // the claim is left as it is: it holds the token at the name, or is no
                       // longer this run's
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

// Whether something of the user's holds the name `--out` gives, judged as the claim judges it
// (a move's claim an ended run left there is none); a folder or a name that cannot be judged is
// told by the claim itself.
bool out_name_held(const std::filesystem::path& path) {
  auto name = files::Name::of(files::path_utf8(path.filename()));
  if (!name) return false;
  auto folder = files::Folder::open(path.has_parent_path() ? path.parent_path() : ".",
                                    files::uses::kUserNamedFolder);
  if (!folder) return false;
  auto there = folder->holder_of(*name);
  return there && *there;
}

}  // namespace

asio::awaitable<Status<>> run(const watch::Create& args, ConnectedContext& context) {
  if (args.out && out_name_held(*args.out)) {
    co_return Error{terminal_safe_text(files::path_utf8(*args.out)) + " already exists"};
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
