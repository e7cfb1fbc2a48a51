#pragma once

// The generic command-line parser: matches the words of a command line against a prepared
// command tree and returns what it found, or how the program should end (help, version, or a
// usage error with its text and exit status). It knows no command by name.

#include <span>
#include <string>

#include "client/cli/command.h"
#include "client/cli/matches.h"
#include "core/result/result.h"

namespace korvel::cli {

// The program ends without running a command: help or version on standard output with status
// 0, or a usage error (or help that stands in for one) on standard error with status 2.
struct Exit {
  std::string text{};
  bool to_stderr = true;
  int status = 2;
};

// `argv` is the whole command line, the program's path first; the file name of that path names
// the program in usage lines. `env` gives the values of the variables options declare.
Result<Matches, Exit> parse_command_line(const Command& root, std::span<const std::string> argv,
                                         const EnvLookup& env);

// A usage error that arose while reading the parse result, formatted against `root`.
Exit read_error_exit(const Command& root, const ReadError& error);

}  // namespace korvel::cli
