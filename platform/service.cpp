// What a service is, in words, the same on every system.

#include <algorithm>

#include <fmt/format.h>

#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "platform/detail/service_command.h"
#include "platform/environment_variables.h"
#include "platform/processes.h"
#include "platform/service.h"

namespace korvel::platform {
namespace {

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

}  // namespace

std::string state_json_text(const ServiceState& state) {
  switch (state.kind) {
    case ServiceState::Kind::missing:
      return "missing";
    case ServiceState::Kind::stopped:
      return "stopped";
    case ServiceState::Kind::running:
      return "running";
    case ServiceState::Kind::other:
      return state.other;
  }
  return state.other;
}

std::string state_debug_text(const ServiceState& state) {
  switch (state.kind) {
    case ServiceState::Kind::missing:
      return "Missing";
    case ServiceState::Kind::stopped:
      return "Stopped";
    case ServiceState::Kind::running:
      return "Running";
    case ServiceState::Kind::other:
      return fmt::format("Other(\"{}\")", state.other);
  }
  return "Missing";
}

std::filesystem::path system_path(std::string_view absolute) {
  auto root = environment_value("KORVEL_SYSTEM_ROOT");
  if (!root || root->empty()) return files::path_of_utf8(absolute);
  std::string_view rest = absolute;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return files::path_of_utf8(*root) / files::path_of_utf8(rest);
}

Status<> refuse_control_characters(std::string_view text, std::string_view what) {
  for (unsigned char c : text) {
    if (is_control(c)) {
      return Error{fmt::format("{} holds a control character (0x{:02x}); refusing to write it",
                               what, static_cast<unsigned>(c))};
    }
  }
  return Unit{};
}

std::vector<std::chrono::milliseconds> restart_delays(const ServiceDefinition& service) {
  std::vector<std::chrono::milliseconds> delays;
  if (!service.restart_after_failure) return delays;
  delays.push_back(*service.restart_after_failure);
  for (const std::chrono::seconds later : service.later_restarts) delays.push_back(later);
  return delays;
}

std::string service_display_name(const std::string& name) {
  return name == "korveld" ? std::string("Korvel Daemon") : name;
}

std::string sign_in_value_name(const std::string& name) {
  return service_display_name(name);
}

Result<std::string> sign_in_command_line(std::string_view program,
                                         const std::vector<std::string>& arguments) {
  // The program's word is taken up to the next quote with no escapes: one holding a quote (no
  // Windows path does) cannot be written.
  KORVEL_TRY(refuse_control_characters(program, "a Run value"));
  if (program.find('"') != std::string_view::npos) {
    return Error{fmt::format("the program {} holds a double quote; refusing to write it", program)};
  }
  std::string line = fmt::format("\"{}\"", program);
  for (std::string_view word : arguments) {
    KORVEL_TRY(refuse_control_characters(word, "a Run value"));
    line += " \"";
    std::size_t backslashes = 0;
    for (char c : word) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled and the quote escaped; others are as they are.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

DefinitionRelease node_service_release() {
  return {std::string(kNodeServiceDescription),
          {"Korvel Daemon - manages coding-agent sessions remotely"}};
}

std::string definition_update_line(const std::string& name, const DefinitionReview& review,
                                   std::string_view version) {
  std::string changes;
  for (const std::string& change : review.changes) {
    changes += (changes.empty() ? "" : "; ") + change;
  }
  std::string line = fmt::format("Updated the {} service's definition at {} to v{}'s: {}", name,
                                 review.place, version, changes);
  if (!review.reloaded.empty()) line += ", then ran " + review.reloaded;
  return line + ".";
}

namespace detail {

void fill_from_command_words(ServiceInfo& info, const std::vector<std::filesystem::path>& words) {
  if (words.empty()) return;
  info.program = words.front();
  // By the system's own text of it: a path compares by its parts, an option is one word.
  const std::filesystem::path option("--config");
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if (words[i].native() == option.native()) {
      info.config = words[i + 1];
      return;
    }
  }
}

}  // namespace detail

bool is_terminal_holder(const ProcessEntry& process) {
  const auto words = started_command_words(process);
  // A word equal to it, whatever quotes or blanks it was given in; the program's own is its path.
  return words && words->size() > 1 &&
         std::find(words->begin() + 1, words->end(), "pty-hold") != words->end();
}

}  // namespace korvel::platform
