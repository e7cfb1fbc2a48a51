// The program's way from a command line to its invocation: the environment the options read,
// and the parse of the constant tree.

#include "client/cli/cli.h"

#include "core/product_env.h"
#include "platform/environment_variables.h"
#include "platform/product_environment.h"

namespace korvel::cli {

EnvLookup product_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    if (name.starts_with(env::kCurrentPrefix)) {
      return env::read_prefixed(std::string_view(name).substr(env::kCurrentPrefix.size()));
    }
    return platform::environment_value(name);
  };
}

Result<Cli, Exit> parse_cli(std::span<const std::string> argv, const EnvLookup& env) {
  const Command& root = cli_root_command();
  auto matches = parse_command_line(root, argv, env);
  if (!matches) return std::move(matches.error());
  auto cli = cli_from_matches(*matches);
  if (!cli) return read_error_exit(root, cli.error());
  return std::move(*cli);
}

}  // namespace korvel::cli
