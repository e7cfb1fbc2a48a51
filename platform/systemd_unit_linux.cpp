#include "core/result/result_try.h"
#include "platform/detail/systemd_unit.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace korvel::platform {

Result<std::string> systemd_quote_word(std::string_view word) {
  KORVEL_TRY(refuse_control_characters(word, "a unit file value"));
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

Result<std::string> systemd_plain_value(std::string_view value) {
  KORVEL_TRY(refuse_control_characters(value, "a unit file value"));
  if (!value.empty() && value.back() == '\\') {
    return Error{"a unit file value may not end in a backslash"};
  }
  std::string out;
  for (char c : value) {
    if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

namespace {

// The lines earlier releases wrote that this one writes otherwise, or not at all.
enum class UnitLines { this_release, before_kill_mode };

Result<std::string> render_lines(const ServiceDefinition& service, UnitLines lines) {
  KORVEL_ASSIGN_OR_RETURN(auto description, systemd_plain_value(service.description));
  KORVEL_ASSIGN_OR_RETURN(auto program, systemd_quote_word(service.program.string()));
  std::string exec = program;
  for (const std::string& argument : service.arguments) {
    KORVEL_ASSIGN_OR_RETURN(auto word, systemd_quote_word(argument));
    exec += ' ';
    exec += word;
  }
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + description + "\n";
  text += "After=network-online.target\n";
  text += "Wants=network-online.target\n";
  text += "\n[Service]\n";
  text += "Type=simple\n";
  text += "ExecStart=" + exec + "\n";
  if (service.restart_after_failure) {
    text += "Restart=on-failure\n";
    text += fmt::format("RestartSec={}\n", service.restart_after_failure->count());
  } else {
    text += "Restart=no\n";
  }
  // A stop ends the daemon alone: the terminal holders it started keep the user's sessions
  // through a stop, a restart and a reinstall, and the next daemon takes them up.
  if (lines == UnitLines::this_release) {
    text += "KillMode=process\n";
  }
  text += "\n[Install]\n";
  text += service.user ? "WantedBy=default.target\n" : "WantedBy=multi-user.target\n";
  return text;
}

}  // namespace

Result<std::string> render_unit(const ServiceDefinition& service) {
  return render_lines(service, UnitLines::this_release);
}

Result<std::vector<std::string>> unit_forms(const ServiceDefinition& service,
                                            const std::vector<std::string>& earlier_descriptions) {
  std::vector<std::string> forms;
  ServiceDefinition written = service;
  for (std::size_t at = 0; at <= earlier_descriptions.size(); ++at) {
    if (at > 0) written.description = earlier_descriptions[at - 1];
    for (const UnitLines lines : {UnitLines::this_release, UnitLines::before_kill_mode}) {
      KORVEL_ASSIGN_OR_RETURN(auto text, render_lines(written, lines));
      if (std::find(forms.begin(), forms.end(), text) == forms.end()) {
        forms.push_back(std::move(text));
      }
    }
  }
  return forms;
}

Result<std::vector<std::string>> split_exec_start(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\') {
      if (i + 1 >= value.size()) return Error{"ExecStart ends in a lone backslash"};
      word += value[++i];
      in_word = true;
      continue;
    }
    if ((c == '%' || c == '$') && i + 1 < value.size() && value[i + 1] == c) {
      word += c;
      ++i;
      in_word = true;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    word += c;
    in_word = true;
  }
  if (quoted) return Error{"ExecStart has an unclosed quote"};
  if (in_word) words.push_back(std::move(word));
  if (words.empty()) return Error{"ExecStart names no program"};
  return words;
}

std::optional<std::string> unit_setting(std::string_view unit_text, std::string_view key) {
  std::size_t start = 0;
  while (start < unit_text.size()) {
    std::size_t end = unit_text.find('\n', start);
    if (end == std::string_view::npos) end = unit_text.size();
    std::string_view line = unit_text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      std::string_view name = line.substr(0, equals);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
      if (name == key) {
        std::string_view rest = line.substr(equals + 1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
          rest.remove_prefix(1);
        return std::string(rest);
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace korvel::platform
