// Groups that manage credentials and trust: `watch-token`, `profile`, `pairing` and
// `identity`.

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "client/cli/tree.h"

namespace korvel::cli::tree {
namespace {

// When a pairing code or password expires: a number with m, h or d, or "never".
Result<Value, std::string> parse_pairing_expiry(std::string_view text) {
  // Works on a copy because the view cannot be written to. Only A to Z are changed, without regard
  // to the locale, so "24H" and "NEVER" are accepted.
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Quotes the lowered copy, so an input of "30X" is reported as `30x`.
  const std::string failure =
      "invalid expiry `" + lowered + "`: use a number with m, h or d (30m, 24h, 7d), or never";
  // Has to be tested before the unit: the last letter of "never" would otherwise fall into the
  // default case and fail. A default-constructed Expiry stands for no expiry.
  if (lowered == "never") return Value(Expiry{});
  // Must stay ahead of the switch, because calling back() on an empty string is undefined.
  if (lowered.empty()) return failure;

  // Seconds per unit. Zero is only a starting value: each case that goes on sets it, so the
  // division further down never sees it.
  std::uint64_t unit = 0;
  switch (lowered.back()) {
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return failure;
  }
  // Drops the unit letter. The view points into `lowered`, which must therefore stay unchanged
  // from here on.
  std::string_view digits = std::string_view(lowered).substr(0, lowered.size() - 1);
  // One leading plus is tolerated, so "+30m" means the same as "30m". A minus is not removed and
  // fails the digit test below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Catches a unit without a number, such as "h" or "+h", which would otherwise pass through the
  // loop untouched.
  if (digits.empty()) return failure;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return failure;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Refuses a digit that would push the number past the 64-bit maximum; wrapping could turn a
    // huge value into a short expiry.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return failure;
    number = number * 10 + digit;
  }
  // Zero is refused, so "0m" is an error and not an expiry that has already passed. The second
  // test guards the multiplication below: for days the largest accepted number is 213503982334601,
  // and one more would overflow once multiplied by 86400.
  if (number < 1 || number > std::numeric_limits<std::uint64_t>::max() / unit) return failure;
  // The result is a duration in seconds, not a point in time: "30m" gives 1800, "24h" gives 86400
  // and "7d" gives 604800.
  return Value(Expiry{number * unit});
}

// ValueType::Expiry goes with the Expiry type that read_pairing_generate and read_pairing_set
// request. An `expires` option declared without this kind has to be read as text, as the one of
// `watch-token` is.
ValueKind expiry_kind() {
  return kinds::own(parse_pairing_expiry, ValueType::Expiry, "expiry");
}

}  // namespace

// `expires` has no expiry kind here, so its value, "90d" by default, travels on as text and
// parse_pairing_expiry does not see it. `scopes` splits at commas and may be repeated: `--scopes
// read,act` gives two entries, and leaving it out gives the single entry "read".
Command watch_token_command() {
  return group(Command{
      .name = "watch-token",
      .about = "Watch tokens: the credential of the watch API (docs/watch-api.md). Minted for the "
               "connected node; a new token is printed once",
      .subcommands = {
          Command{
              .name = "create",
              .about = "Mint a token for a watch companion. Shown once: paste it into the "
                       "companion's settings",
              .args =
                  {
                      Arg{.id = "label",
                          .required = true,
                          .help = "A name for the token, such as the watch it is for"},
                      Arg{.id = "scopes",
                          .action = ArgAction::Append,
                          .delimiter = ',',
                          .defaults = {"read"},
                          .help =
                              "What it may do, comma-separated: read (sessions, pending requests, "
                              "terminal screens), act (approve, interrupt), message (send text, "
                              "voice), terminal (type into terminals, which runs commands; never "
                              "implied by another scope)"},
                      Arg{.id = "expires",
                          .defaults = {"90d"},
                          .help = "Lifetime such as 90d, 12h or 30m, or `never`"},
                      Arg{.id = "out",
                          .kind = kinds::path(),
                          .help =
                              "Write the token to this new file (owner-only, mode 0600) instead of "
                              "printing it, so it stays out of terminal scrollback and recordings"},
                  }},
          Command{.name = "list", .about = "List this node's watch tokens"},
          Command{.name = "revoke",
                  .about = "Revoke a token by its id (from `list`); it stops working at once",
                  .args = {Arg{.id = "id", .positional = true, .required = true}}},
      }});
}

// `name` is required in `add`, `remove` and `use` but not in `show`, which can fall back to the
// active or default profile. The readers follow the same split between required and optional, so
// both places have to change together.
Command profile_command() {
  constexpr std::string_view about = "Manage saved connection profiles";
  return group(Command{
      .name = "profile",
      .about = std::string(about),
      .long_about = long_description(
          about,
          "Profiles store host/port/token/tls settings under a name so you don't have to pass "
          "--host/--token on every command. The active profile is chosen by --profile <name> or "
          "the KORVEL_PROFILE env var; if neither is set, the profile marked as default is used "
          "automatically, except inside a Korvel session, which always talks to the daemon that "
          "started it.\n\n"
          "Example workflow: korvel profile add brampi --host brampi --port 9178 --token abc "
          "--tls korvel profile use brampi      # set as default korvel ls                      "
          "# connects to brampi with no extra flags"),
      .subcommands = {
          Command{
              .name = "add",
              .about = "Add or update a named connection profile",
              .args =
                  {
                      Arg{.id = "name",
                          .positional = true,
                          .required = true,
                          .help = "Profile name (e.g. \"brampi\", \"home\", \"work\")"},
                      Arg{.id = "host", .help = "Daemon host address"},
                      Arg{.id = "port",
                          .kind = kinds::port(),
                          .help = "Daemon port (default 9178)"},
                      Arg{.id = "token", .help = "Auth token for this daemon"},
                      Arg{.id = "tls",
                          .action = ArgAction::SetTrue,
                          .help = "Force TLS also when the host is loopback; other hosts always "
                                  "use TLS"},
                      Arg{.id = "nodes",
                          .action = ArgAction::Append,
                          .delimiter = ',',
                          .help = "Comma-separated cluster node addresses (host:port) for "
                                  "multi-node mode"},
                  }},
          Command{.name = "list", .about = "List saved profiles", .aliases = {"ls"}},
          Command{.name = "remove",
                  .about = "Remove a saved profile",
                  .aliases = {"rm"},
                  .args = {Arg{.id = "name",
                               .positional = true,
                               .required = true,
                               .help = "Profile name to remove"}}},
          Command{.name = "use",
                  .about = "Set the default profile (used when --profile is not specified)",
                  .args = {Arg{.id = "name",
                               .positional = true,
                               .required = true,
                               .help = "Profile name to use as default"}}},
          Command{.name = "show",
                  .about = "Show a profile's settings (token is masked)",
                  .args = {Arg{.id = "name",
                               .positional = true,
                               .help = "Profile name. Omit to show the active/default profile"}}},
      }});
}

// Codes and passwords have opposite defaults. A generated code is single use and expires after 24
// hours, while a custom password is reusable and does not expire. Each flag therefore names the
// departure from its own default: `reusable` for `generate`, `single_use` for `set`.
Command pairing_command() {
  constexpr std::string_view about =
      "Pairing codes: let the app or another node adopt the connected node without copying its "
      "token. Whoever uses a code gets full control of the node and the cluster";
  return group(Command{
      .name = "pairing",
      .about = std::string(about),
      .long_about = long_description(
          about,
          "Examples: korvel pairing generate              # single use, expires in 24 hours "
          "korvel pairing generate --expires 7d --reusable korvel pairing set                   "
          "# prompts for a 16+ character password korvel pairing status korvel pairing clear"),
      .subcommands = {
          Command{
              .name = "generate",
              .about = "Generate a pairing code on the connected node and print it with its "
                       "pairing link. Shown once",
              .args =
                  {
                      Arg{.id = "expires",
                          .kind = expiry_kind(),
                          .defaults = {"24h"},
                          .help = "When the code expires: a number with m, h or d (30m, 24h, "
                                  "7d), or never"},
                      Arg{.id = "reusable",
                          .action = ArgAction::SetTrue,
                          .help = "Keep the code valid after its first use (default: single use)"},
                  }},
          Command{
              .name = "set",
              .about = "Set a custom pairing password (16+ characters), read from the "
                       "terminal or from stdin",
              .args =
                  {
                      Arg{.id = "expires",
                          .kind = expiry_kind(),
                          .defaults = {"never"},
                          .help = "When the password expires: a number with m, h or d, or never"},
                      Arg{.id = "single_use",
                          .action = ArgAction::SetTrue,
                          .help = "Clear the password after its first use (default: reusable)"},
                  }},
          Command{.name = "clear", .about = "Remove the pairing code or password"},
          Command{.name = "status",
                  .about = "Show whether pairing is active, its kind and expiry. Never the code"},
      }});
}

// `forget` looks for the address as the CLI dialed it, so another spelling of the same host is a
// different argument. The value is plain text; no kind is set that would check for the host:port
// form.
Command identity_command() {
  return group(Command{
      .name = "identity",
      .about = "Node identities: the connected node's key, and the keys this CLI has verified "
               "and remembers in known_nodes.toml",
      .subcommands = {
          Command{.name = "show", .about = "Print the connected node's identity and fingerprint"},
          Command{.name = "list",
                  .about = "List the node identities this CLI has verified (known_nodes.toml)",
                  .aliases = {"ls"}},
          Command{.name = "forget",
                  .about = "Forget the recorded identity of a node, so the next connection "
                           "verifies it again with your token",
                  .args = {Arg{.id = "address",
                               .positional = true,
                               .required = true,
                               .help = "The address as the CLI dialed it (host:port)"}}},
      }});
}

namespace {

// `expires` can be requested as required although users may leave it out, because its declaration
// supplies a default. `label` has none and must be typed. `out` is read as a filesystem path,
// which goes with kinds::path(), and stays empty when the token is to be printed.
ReadResult<WatchTokenCommand> read_watch_token_create(Matches& m) {
  FieldReader r(m);
  watch_token::Create value{r.required<std::string>("label"), r.list<std::string>("scopes"),
                            r.required<std::string>("expires"),
                            r.optional<std::filesystem::path>("out")};
  return r.finish(WatchTokenCommand(std::move(value)));
}

ReadResult<WatchTokenCommand> read_watch_token_list(Matches&) {
  return WatchTokenCommand(watch_token::List{});
}

ReadResult<WatchTokenCommand> read_watch_token_revoke(Matches& m) {
  FieldReader r(m);
  watch_token::Revoke value{r.required<std::string>("id")};
  return r.finish(WatchTokenCommand(std::move(value)));
}

constexpr std::array<SubcommandReader<WatchTokenCommand>, 3> kWatchTokenReaders{{
    {"create", read_watch_token_create},
    {"list", read_watch_token_list},
    {"revoke", read_watch_token_revoke},
}};

// The port is fetched as a 16-bit number, in line with kinds::port(). When it is missing it stays
// empty: the 9178 named in the help is not filled in here. Host and token are likewise passed on
// as empty optionals, so the command can tell "not given" from a value.
ReadResult<ProfileCommand> read_profile_add(Matches& m) {
  FieldReader r(m);
  profile::Add value{r.required<std::string>("name"),
                     r.optional<std::string>("host"),
                     r.optional<std::uint16_t>("port"),
                     r.optional<std::string>("token"),
                     r.flag("tls"),
                     r.list<std::string>("nodes")};
  return r.finish(ProfileCommand(std::move(value)));
}

ReadResult<ProfileCommand> read_profile_list(Matches&) {
  return ProfileCommand(profile::List{});
}

ReadResult<ProfileCommand> read_profile_remove(Matches& m) {
  FieldReader r(m);
  profile::Remove value{r.required<std::string>("name")};
  return r.finish(ProfileCommand(std::move(value)));
}

ReadResult<ProfileCommand> read_profile_use(Matches& m) {
  FieldReader r(m);
  profile::Use value{r.required<std::string>("name")};
  return r.finish(ProfileCommand(std::move(value)));
}

// An empty name is passed on as it is; choosing the active or default profile is left to the code
// that runs the command.
ReadResult<ProfileCommand> read_profile_show(Matches& m) {
  FieldReader r(m);
  profile::Show value{r.optional<std::string>("name")};
  return r.finish(ProfileCommand(std::move(value)));
}

// Lists main names only. The aliases `ls` and `rm` have no entry, so the lookup depends on the
// matches carrying "list" or "remove" when an alias was typed.
constexpr std::array<SubcommandReader<ProfileCommand>, 5> kProfileReaders{{
    {"add", read_profile_add},
    {"list", read_profile_list},
    {"remove", read_profile_remove},
    {"use", read_profile_use},
    {"show", read_profile_show},
}};

// The declared default makes the required read succeed without the option: a bare `pairing
// generate` yields an Expiry of 86400 seconds and a false `reusable`.
ReadResult<PairingCommand> read_pairing_generate(Matches& m) {
  FieldReader r(m);
  pairing::Generate value{r.required<Expiry>("expires"), r.flag("reusable")};
  return r.finish(PairingCommand(value));
}

// Looks like read_pairing_generate, but its flag has the opposite sense: true means the password
// is cleared after one use, whereas true in Generate keeps the code valid. Code that handles both
// has to invert one of them. The default "never" arrives here as an empty Expiry.
ReadResult<PairingCommand> read_pairing_set(Matches& m) {
  FieldReader r(m);
  pairing::Set value{r.required<Expiry>("expires"), r.flag("single_use")};
  return r.finish(PairingCommand(value));
}

ReadResult<PairingCommand> read_pairing_clear(Matches&) {
  return PairingCommand(pairing::Clear{});
}

ReadResult<PairingCommand> read_pairing_status(Matches&) {
  return PairingCommand(pairing::Status{});
}

// The table needs the addresses of the four readers, so it has to stand after them. A subcommand
// added to pairing_command needs a reader and an entry here too, and the written size has to grow
// with it.
constexpr std::array<SubcommandReader<PairingCommand>, 4> kPairingReaders{{
    {"generate", read_pairing_generate},
    {"set", read_pairing_set},
    {"clear", read_pairing_clear},
    {"status", read_pairing_status},
}};

// Nothing is read from the matches, since `show` always concerns the connected node.
ReadResult<IdentityCommand> read_identity_show(Matches&) {
  return IdentityCommand(identity::Show{});
}

ReadResult<IdentityCommand> read_identity_list(Matches&) {
  return IdentityCommand(identity::List{});
}

ReadResult<IdentityCommand> read_identity_forget(Matches& m) {
  FieldReader r(m);
  identity::Forget value{r.required<std::string>("address")};
  return r.finish(IdentityCommand(std::move(value)));
}

// As in the profile table, the alias `ls` is absent and `list` alone is looked up.
constexpr std::array<SubcommandReader<IdentityCommand>, 3> kIdentityReaders{{
    {"show", read_identity_show},
    {"list", read_identity_list},
    {"forget", read_identity_forget},
}};

}  // namespace

// This and the three readers below share one shape: the group's table produces its own command
// type, and wrap places it in the matching member of `commands` as a CliCommand. The table and the
// wrapper type must belong to the same group.
ReadResult<CliCommand> read_watch_token(Matches& m) {
  return wrap<commands::WatchToken>(
      read_subcommand<WatchTokenCommand>(m, std::span(kWatchTokenReaders)));
}

ReadResult<CliCommand> read_profile(Matches& m) {
  return wrap<commands::Profile>(read_subcommand<ProfileCommand>(m, std::span(kProfileReaders)));
}

ReadResult<CliCommand> read_pairing(Matches& m) {
  return wrap<commands::Pairing>(read_subcommand<PairingCommand>(m, std::span(kPairingReaders)));
}

ReadResult<CliCommand> read_identity(Matches& m) {
  return wrap<commands::Identity>(read_subcommand<IdentityCommand>(m, std::span(kIdentityReaders)));
}

}  // namespace korvel::cli::tree
