#pragma once

// Usage lines and help pages of a command. `bin` is the command's full name as the
// user would type it ("korvel daemon status").

#include <string>
#include <string_view>
#include <vector>

#include "client/cli/command.h"

namespace korvel::cli {

// An argument as help and error messages name it: "--port <PORT>", "--tls", "<SESSION>",
// "[TOPIC]", "[TAG]...". A positional shows as required or optional as `required` says.
std::string arg_display(const Arg& arg);
std::string arg_display_as(const Arg& arg, bool required);

// The identifiers of the arguments a command always requires, in declaration order.
std::vector<std::string> required_ids(const Command& command);

// What an argument requires, directly or through what that requires in turn.
std::vector<std::string> unroll_requires(const Command& command, const std::string& id);

// The usage of the help page: name, "[OPTIONS]" when there are optional options, required
// options, positionals and the subcommand placeholder. No "Usage: " title.
std::string help_usage(const Command& command, std::string_view bin);

// The usage an error shows once some arguments are known: the required arguments (with what
// they require) and the `used` ones, then every positional.
std::string smart_usage(const Command& command, std::string_view bin,
                        const std::vector<std::string>& required,
                        const std::vector<std::string>& used);

// The help page. The long page (asked for with "--help" or the help subcommand) is only
// different where the command has something longer to say.
// `env` gives the values help shows beside the variables options declare.
std::string render_help(const Command& command, std::string_view bin, bool use_long,
                        const EnvLookup& env);

// "name version" and a line end.
std::string render_version(const Command& command);

}  // namespace korvel::cli
