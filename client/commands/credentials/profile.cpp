#include "client/commands/credentials/profile.h"

#include <ostream>

#include "client/settings/config_dir.h"
#include "client/settings/profiles.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "node/node_address.h"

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

Error not_found(std::string_view name) {
  return make_error("profile '" + std::string(name) + "' not found");
}

Status<> add(const cli::profile::Add& args, const std::filesystem::path& path, std::ostream& out) {
  bool made_default = false;
  auto saved = settings::update_profiles(path, [&](Profiles& profiles) -> Status<> {
    Profile& profile = profiles.profiles[args.name];
    if (args.host) profile.host = args.host;
    if (args.port) profile.port = args.port;
    if (args.token) profile.token = args.token;
    if (args.tls) profile.tls = true;
    if (args.nodes) profile.nodes = args.nodes;
    // The first profile saved becomes the default, so that it is used without --profile.
    if (!profiles.default_name && profiles.profiles.size() == 1) profiles.default_name = args.name;
    made_default = profiles.default_name == args.name;
    return Unit{};
  });
  if (!saved) return saved;
  out << "Profile '" << args.name << "' saved.\n";
  if (made_default) out << "(Set as default.)\n";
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
        << profile.host.value_or(std::string(kShownDefaultHost)) << ":"
        << profile.port.value_or(product::kDefaultNodePort)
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

}  // namespace

// The handlers of the profile commands: each runs on_profiles with its body.
#include "client/commands/gen/credentials_binders.inc"

}  // namespace korvel::commands
