#include "app/shell/start_options.h"

#include <algorithm>
#include <optional>
#include <string>

#include "app/shell/deep_link.h"
#include "app/shell/shell_open.h"
#include "core/build_info.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8.h"

namespace korvel::app {

namespace {

constexpr std::string_view kUsage =
    "Usage: korvel_app [--headless] [--shell-open session|project FOLDER] [LINK...]\n"
    "\n"
    "The Korvel desktop application: its window, or with --headless its back end driven by JSON\n"
    "lines on standard input and output (docs/headless.md).\n"
    "\n"
    "Options:\n"
    "  --headless                      run without a display: commands in on standard input,\n"
    "                                  answers and events out on standard output\n"
    "  --shell-open session|project FOLDER\n"
    "                                  open FOLDER as a session or a project (a running instance\n"
    "                                  is handed the request)\n"
    "  -h, --help                      print this help and exit\n"
    "  --version                       print the version and exit\n"
    "\n"
    "A LINK is one of the application's own links (korvel:...), handed to the running instance\n"
    "when there is one. The options end at the first link: only links follow it.\n";

bool is_link(std::string_view arg) {
  return arg.size() > kLinkScheme.size() + 1 && arg.starts_with(kLinkScheme) &&
         arg[kLinkScheme.size()] == ':';
}

// Why the "--shell-open" at `at` carries no request the start can hand on: a missing action or
// folder, an action it does not know, a folder that is not an absolute path. None: it carries one.
std::optional<std::string> refusal_of_shell_open(const std::vector<std::string>& args,
                                                 std::size_t at) {
  if (at + 1 >= args.size()) {
    return "'--shell-open' needs an action, session or project, and a folder";
  }
  const std::string& action = args[at + 1];
  if (action != "session" && action != "project") {
    return "'--shell-open' takes session or project, not '" + one_line_text(action).text() + "'";
  }
  if (at + 2 >= args.size()) return "'--shell-open " + action + "' needs a folder";
  const std::string& folder = args[at + 2];
  if (!is_valid_utf8(folder)) {
    return "'--shell-open " + action + "' needs a folder whose path is UTF-8 text, not '" +
           one_line_text(folder).text() + "'";
  }
  if (!parse_shell_open_request({"--shell-open", action, folder})) {
    return "'--shell-open " + action + "' needs the folder's absolute path, not '" +
           one_line_text(folder).text() + "'";
  }
  return std::nullopt;
}

}  // namespace

Result<StartOptions> read_start_options(const std::vector<std::string>& args) {
  StartOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.ask = StartOptions::Ask::usage;
      return options;
    }
    if (arg == "--version") {
      options.ask = StartOptions::Ask::version;
      return options;
    }
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--shell-open") {
      // A request the start could not use would be dropped without a word and the start end as
      // though it had been done: it is refused as any option the program does not understand.
      if (auto refused = refusal_of_shell_open(args, i)) return Error{*refused};
      i += 2;
    } else if (arg.starts_with("-")) {
      return Error{"unknown option '" + one_line_text(arg).text() + "'"};
    } else if (is_link(arg)) {
      // The options end at the first link, and only links follow it: the handler's registration
      // puts the link last, and a launcher that hands on a link's raw quote would otherwise add
      // options of its choosing.
      const auto word = std::find_if(args.begin() + i, args.end(),
                                     [](const std::string& a) { return !is_link(a); });
      if (word != args.end()) {
        return Error{"'" + one_line_text(*word).text() + "' after a link: only links follow one"};
      }
      return options;
    }
  }
  return options;
}

std::string_view start_usage() {
  return kUsage;
}

std::string start_version_line() {
  return "korvel_app " + std::string(build_info::kVersion) + "\n";
}

}  // namespace korvel::app
