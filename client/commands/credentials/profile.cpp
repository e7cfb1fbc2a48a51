#include "client/commands/credentials/profile.h"

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>

#include <istream>
#include <ostream>

#include "client/scope/terminal_mode.h"
#include "client/settings/config_dir.h"
#include "client/settings/profiles.h"
#include "core/net/send_address.h"
#include "core/product.h"
#include "core/product_env.h"
#include "core/result/result_try.h"
#include "node/identity_pins.h"
#include "node/node_address.h"
#include "platform/product_environment.h"

namespace korvel::commands {

namespace {

using settings::Profile;
using settings::Profiles;

constexpr std::string_view kShownDefaultHost = "127.0.0.1";

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// "host:port", with brackets around an IPv6 host that has none.
std::string host_and_port(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
    return fmt::format("[{}]:{}", host, port);
  }
  return fmt::format("{}:{}", host, port);
}

// A host saved to be dialled later must be one a node can be at: an address of a kind nothing is
// sent to (a group, or none at all) is refused now, naming it.
Status<> check_saved_host(std::string_view host, std::uint16_t port, std::string_view option) {
  std::string_view bare = host;
  if (bare.starts_with('[') && bare.ends_with(']')) bare = bare.substr(1, bare.size() - 2);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(bare), ec);
  if (ec) return Unit{};
  if (auto judged = net::may_send_to(address, port, net::NamedBy::user); !judged) {
    return make_error(fmt::format("cannot save {} {}: {}", option, host, judged.error().message));
  }
  return Unit{};
}

Status<> check_saved_hosts(const cli::profile::Add& args) {
  if (args.host) {
    KORVEL_TRY(check_saved_host(node::node_address(*args.host, 0).host,
                                args.port.value_or(product::kDefaultNodePort), "--host"));
  }
  for (const std::string& entry : args.nodes.value_or(std::vector<std::string>{})) {
    if (const auto parsed = node::parse_node_address(entry)) {
      KORVEL_TRY(check_saved_host(parsed->host, parsed->port, "--nodes entry"));
    }
  }
  return Unit{};
}

Error not_found(std::string_view name) {
  return make_error("profile '" + std::string(name) + "' not found");
}

// The longest token standard input may hand over: far more than a token, and a bound on a
// stream that never ends its line.
constexpr std::size_t kTokenLineLimit = 4096;

// The token to save, and where it came from as the command tells it (never the token itself;
// empty for one the user typed in the command).
struct GivenToken {
  std::string token;
  std::string_view told;
};

Result<std::string> token_line(std::istream& in) {
  std::string line;
  char c = 0;
  while (in.get(c) && c != '\n') {
    if (line.size() == kTokenLineLimit) {
      return Error{
          fmt::format("the token on standard input is longer than {} bytes", kTokenLineLimit)};
    }
    line += c;
  }
  if (in.bad()) return Error{"reading standard input"};
  if (line.ends_with('\r')) line.pop_back();
  if (line.empty()) return Error{"no token on standard input: --token - reads it from there"};
  return line;
}

// The token the command saves: "--token -" reads it from standard input, "--token T" takes T
// (which other local users can read in the process list: the warning says so), and without
// --token KORVEL_TOKEN gives it; none keeps the profile's token as it is.
Result<std::optional<GivenToken>> given_token(const cli::profile::Add& args, CommandIo& io) {
  if (args.token == "-") {
    // A token typed at a terminal is not shown as it is typed.
    const scope::EchoOff echo(true);
    if (echo.active()) io.err << "Token: " << std::flush;
    auto read = token_line(io.in);
    if (echo.active()) io.err << '\n' << std::flush;
    KORVEL_ASSIGN_OR_RETURN(auto line, std::move(read));
    KORVEL_TRY(node::check_token(line));
    return std::optional<GivenToken>(GivenToken{std::move(line), "read from standard input"});
  }
  if (args.token) {
    io.err << "warning: other local users can read a --token value in the process list; set "
              "KORVEL_TOKEN or use --token - (standard input) instead\n";
    return std::optional<GivenToken>(GivenToken{*args.token, {}});
  }
  auto from_env = env::read_prefixed("TOKEN");
  if (!from_env || from_env->empty()) return std::optional<GivenToken>();
  KORVEL_TRY(node::check_token(*from_env));
  return std::optional<GivenToken>(GivenToken{std::move(*from_env), "from KORVEL_TOKEN"});
}

Status<> add(const cli::profile::Add& args, const std::filesystem::path& path, CommandIo& io) {
  KORVEL_TRY(check_saved_hosts(args));
  KORVEL_ASSIGN_OR_RETURN(auto given, given_token(args, io));
  bool made_default = false;
  auto saved = settings::update_profiles(path, [&](Profiles& profiles) -> Status<> {
    Profile& profile = profiles.profiles[args.name];
    if (args.host) profile.host = args.host;
    if (args.port) profile.port = args.port;
    if (given) profile.token = given->token;
    if (args.tls) profile.tls = true;
    if (args.nodes) profile.nodes = args.nodes;
    // The first profile saved becomes the default, so that it is used without --profile.
    if (!profiles.default_name && profiles.profiles.size() == 1) profiles.default_name = args.name;
    made_default = profiles.default_name == args.name;
    return Unit{};
  });
  if (!saved) return saved;
  io.out << "Profile '" << args.name << "' saved.\n";
  if (given && !given->told.empty()) io.out << "(Saved the token " << given->told << ".)\n";
  if (made_default) io.out << "(Set as default.)\n";
  return Unit{};
}

Status<> list(const cli::profile::List&, const std::filesystem::path& path, std::ostream& out) {
  KORVEL_ASSIGN_OR_RETURN(auto loaded, settings::load_profiles(path));
  const Profiles& profiles = loaded;
  if (profiles.profiles.empty()) {
    out << "No profiles saved. Run: korvel profile add <name> --host ... --token ...\n";
    return Unit{};
  }
  for (const auto& [name, profile] : profiles.profiles) {
    out << name << (profiles.default_name == name ? " (default)" : "") << "  "
        << host_and_port(profile.host.value_or(std::string(kShownDefaultHost)),
                         profile.port.value_or(product::kDefaultNodePort))
        << (profile.tls.value_or(false) ? " tls" : "");
    if (profile.nodes) out << " nodes=" << join(*profile.nodes, ",");
    out << "\n";
  }
  return Unit{};
}

Status<> remove(const cli::profile::Remove& args, const std::filesystem::path& path,
                std::ostream& out) {
  auto saved = settings::update_profiles(path, [&](Profiles& profiles) -> Status<> {
    if (profiles.profiles.erase(args.name) == 0) return not_found(args.name);
    if (profiles.default_name == args.name) profiles.default_name.reset();
    return Unit{};
  });
  if (!saved) return saved;
  out << "Profile '" << args.name << "' removed.\n";
  return Unit{};
}

Status<> use(const cli::profile::Use& args, const std::filesystem::path& path, std::ostream& out) {
  auto saved = settings::update_profiles(path, [&](Profiles& profiles) -> Status<> {
    if (!profiles.profiles.contains(args.name)) {
      return settings::profile_not_found_with_hint(args.name);
    }
    profiles.default_name = args.name;
    return Unit{};
  });
  if (!saved) return saved;
  out << "Default profile set to '" << args.name << "'.\n";
  return Unit{};
}

Status<> show(const cli::profile::Show& args, const std::filesystem::path& path,
              std::ostream& out) {
  KORVEL_ASSIGN_OR_RETURN(auto loaded, settings::load_profiles(path));
  const Profiles& profiles = loaded;
  const std::optional<std::string> name = args.name ? args.name : profiles.default_name;
  if (!name) return make_error("no profile specified and no default set");
  const auto found = profiles.profiles.find(*name);
  if (found == profiles.profiles.end()) return not_found(*name);
  const Profile& profile = found->second;
  out << "Profile: " << *name << "\n";
  if (profiles.default_name == *name) out << "  (default)\n";
  if (profile.host) out << "  host:  " << *profile.host << "\n";
  if (profile.port) out << "  port:  " << *profile.port << "\n";
  if (profile.token) out << "  token: ****\n";
  if (profile.tls.value_or(false)) out << "  tls:   true\n";
  if (profile.nodes) out << "  nodes: " << join(*profile.nodes, ", ") << "\n";
  return Unit{};
}

// Every subcommand works on "profiles.toml" in the configuration folder.
template <class Args>
Status<> on_profiles(const Args& args, LocalContext& context,
                     Status<> (*body)(const Args&, const std::filesystem::path&, std::ostream&)) {
  KORVEL_ASSIGN_OR_RETURN(auto path, settings::profiles_path());
  return body(args, path, context.io.out);
}

template <class Args>
Status<> on_profiles(const Args& args, LocalContext& context,
                     Status<> (*body)(const Args&, const std::filesystem::path&, CommandIo&)) {
  KORVEL_ASSIGN_OR_RETURN(auto path, settings::profiles_path());
  return body(args, path, context.io);
}

}  // namespace

// The handlers of the profile commands: each runs on_profiles with its body.
#include "client/commands/gen/credentials_binders.inc"

}  // namespace korvel::commands
