#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

// What a start of the program asks for, read from its arguments before anything is opened (the
// log, the stores, a display): its usage or version, or a run, headless or in a window.
struct StartOptions {
  enum class Ask { run, usage, version };
  Ask ask = Ask::run;
  bool headless = false;
};

// The arguments after the program's name: the options this program knows ("--headless",
// "--help" or "-h", "--version", "--shell-open ACTION FOLDER") and the application's links. An
// option it does not know is refused in words naming it; the words after "--shell-open" (at most
// two) are the shell-open request's to judge. The options end at the first link: a word after
// it that is no link is refused in words.
Result<StartOptions> read_start_options(const std::vector<std::string>& args);

// The page "--help" prints, and the line "--version" prints.
std::string_view start_usage();
std::string start_version_line();

}  // namespace korvel::app
