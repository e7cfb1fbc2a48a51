// The quoting rules of a Windows program's command line, on text alone.

#include "platform/local_boundary/command_line.h"

namespace korvel::platform::local_boundary {

std::string quoted_argument(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are taken as they are unless a quote follows them.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows them: each is doubled so that it stays a backslash.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

Result<std::string> command_line_of(std::string_view program,
                                    const std::vector<std::string>& arguments) {
  if (program.find('"') != std::string_view::npos) {
    return Error{"the program's name " + std::string(program) +
                 " holds a quote, which a command line cannot carry in its first word"};
  }
  if (program.find('\0') != std::string_view::npos) {
    return Error{"the program's name holds a NUL, which a command line cannot carry"};
  }
  std::string line = "\"" + std::string(program) + "\"";
  for (const std::string& word : arguments) {
    if (word.find('\0') != std::string::npos) {
      return Error{"an argument holds a NUL, which a command line cannot carry"};
    }
    line += ' ';
    line += quoted_argument(word);
  }
  return line;
}

}  // namespace korvel::platform::local_boundary
