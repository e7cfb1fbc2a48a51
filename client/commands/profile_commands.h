#pragma once

// `korvel profile add | list | remove | use | show`: local commands over "profiles.toml". No node
// connection is made. Every subcommand loads the file first and stops on a load error, so a file
// that cannot be read or parsed is never overwritten.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "util/result.h"

namespace korvel::commands {

struct ProfileAdd {
  std::string name;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  bool tls = false;                               // can only turn TLS on
  std::optional<std::vector<std::string>> nodes;  // already split at the commas
};
struct ProfileList {};
struct ProfileRemove {
  std::string name;
};
struct ProfileUse {
  std::string name;
};
struct ProfileShow {
  std::optional<std::string> name;  // the default profile when absent
};

using ProfileCommand =
    std::variant<ProfileAdd, ProfileList, ProfileRemove, ProfileUse, ProfileShow>;

// Runs the subcommand against the file at `profiles_file`, printing its results to `out`. The
// error is for the caller to print.
Status<> run_profile_command(const ProfileCommand& command,
                             const std::filesystem::path& profiles_file, std::ostream& out);

// The whole command: finds "profiles.toml", runs the subcommand, prints "error: {message}" to
// `err` on failure. Gives the exit status (0 or 1).
int profile_command(const ProfileCommand& command, std::ostream& out, std::ostream& err);

}  // namespace korvel::commands
