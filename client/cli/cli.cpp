// The program's road from a command line to its invocation: the environment the tree reads, the
// prepared tree, and the parse.

#include "client/cli/cli.h"

#include <cstdlib>

#include "util/product_env.h"

namespace korvel::cli {

EnvLookup product_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    if (name.starts_with(env::kCurrentPrefix)) {
      return env::read_prefixed(std::string_view(name).substr(env::kCurrentPrefix.size()));
    }
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  };
}

Command build_cli_command(const EnvLookup& env) {
  Command root = cli_root_command();
  prepare_command_tree(root, env);
  return root;
}

Result<Cli, Exit> parse_cli(std::span<const std::string> argv, const EnvLookup& env) {
  const Command root = build_cli_command(env);
  auto matches = parse_command_line(root, argv);
  if (!matches) return std::move(matches.error());
  auto cli = cli_from_matches(*matches);
  if (!cli) return read_error_exit(build_cli_command(env), cli.error());
  return std::move(*cli);
}

}  // namespace korvel::cli
