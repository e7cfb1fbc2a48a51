#include "platform/windows_text/windows_text.h"

#include <fmt/format.h>

#include <cctype>

#include "core/result/result_try.h"
#include "core/text/base64.h"
#include "core/text/utf8.h"
#include "core/text_trim.h"

namespace korvel::windows_text {

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

Result<std::string> powershell_single_quote(std::string_view text) {
  KORVEL_TRY(platform::refuse_control_characters(text, "a script value"));
  // PowerShell ends a single-quoted literal at the typographic single quotes too (U+2018 to
  // U+201B, "\xE2\x80\x98" to "\xE2\x80\x9B"): each is doubled as the plain one is, and
  // reads back as itself.
  std::string out = "'";
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\'') {
      out += "''";
    } else if (c == '\xE2' && at + 2 < text.size() && text[at + 1] == '\x80' &&
               text[at + 2] >= '\x98' && text[at + 2] <= '\x9B') {
      const std::string_view quote = text.substr(at, 3);
      out.append(quote).append(quote);
      at += 2;
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string powershell_encoded_command(std::string_view script) {
  std::vector<std::uint8_t> bytes;
  // UTF-8 to UTF-16LE; the scripts we build are valid UTF-8.
  for (std::size_t i = 0; i < script.size();) {
    unsigned char c = static_cast<unsigned char>(script[i]);
    std::uint32_t code = c;
    std::size_t length = 1;
    if (c >= 0xF0 && i + 3 < script.size() + 0) {
      code = ((c & 0x07u) << 18) | ((script[i + 1] & 0x3Fu) << 12) |
             ((script[i + 2] & 0x3Fu) << 6) | (script[i + 3] & 0x3Fu);
      length = 4;
    } else if (c >= 0xE0 && i + 2 < script.size()) {
      code = ((c & 0x0Fu) << 12) | ((script[i + 1] & 0x3Fu) << 6) | (script[i + 2] & 0x3Fu);
      length = 3;
    } else if (c >= 0xC0 && i + 1 < script.size()) {
      code = ((c & 0x1Fu) << 6) | (script[i + 1] & 0x3Fu);
      length = 2;
    }
    i += length;
    auto push = [&bytes](std::uint32_t unit) {
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    if (code >= 0x10000) {
      code -= 0x10000;
      push(0xD800 + (code >> 10));
      push(0xDC00 + (code & 0x3FF));
    } else {
      push(code);
    }
  }
  return base64_encode(bytes);
}

Result<std::string> cmd_quote_argument(std::string_view argument) {
  if (auto ok = platform::refuse_control_characters(argument, "a command-line argument"); !ok) {
    return ok.error();
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::optional<std::string> sc_output_field(std::string_view output, std::string_view key) {
  for (std::string_view line : lines_of(output)) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim_ascii_space(line.substr(0, colon)) == key)
      return std::string(trim_ascii_space(line.substr(colon + 1)));
  }
  return std::nullopt;
}

platform::ServiceState parse_service_state(std::string_view query_output) {
  auto state = sc_output_field(query_output, "STATE");
  if (!state) return platform::ServiceState::other_state("unknown");
  std::vector<std::string> words;
  std::string word;
  for (char c : *state + " ") {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (words.size() < 2) return platform::ServiceState::other_state("unknown");
  if (words[1] == "RUNNING") return platform::ServiceState::running();
  if (words[1] == "STOPPED") return platform::ServiceState::stopped();
  return platform::ServiceState::other_state(words[1]);
}

ServiceCommand split_service_command(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool begun = false;
  bool quoted = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      begun = true;
    } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
      if (begun) words.push_back(std::move(word));
      word.clear();
      begun = false;
    } else {
      word += c;
      begun = true;
    }
  }
  if (begun) words.push_back(std::move(word));
  ServiceCommand result;
  if (words.empty()) return result;
  result.program = words[0];
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--config") {
      result.config = words[i + 1];
      break;
    }
  }
  return result;
}

std::string command_failure_text(std::string_view out, std::string_view err,
                                 std::uint32_t exit_code) {
  if (auto text = trim_ascii_space(err); !text.empty()) return std::string(text);
  if (auto text = trim_ascii_space(out); !text.empty()) return std::string(text);
  if (exit_code & 0x80000000u) return fmt::format("exit status exit code: {:#x}", exit_code);
  return fmt::format("exit status exit code: {}", exit_code);
}

std::optional<std::string> reg_query_value(std::string_view output, std::string_view name) {
  for (std::string_view line : lines_of(output)) {
    std::string_view rest = trim_ascii_space(line);
    if (rest.substr(0, name.size()) != name || rest.size() == name.size() ||
        !std::isspace(static_cast<unsigned char>(rest[name.size()]))) {
      continue;
    }
    rest = trim_ascii_space(rest.substr(name.size()));
    if (rest.substr(0, 4) != "REG_") continue;
    std::size_t type_end = rest.find_first_of(" \t");
    if (type_end == std::string_view::npos) return std::string();
    return std::string(trim_ascii_space(rest.substr(type_end)));
  }
  return std::nullopt;
}

std::vector<TaskEntry> parse_tasklist_csv(std::string_view output) {
  std::vector<TaskEntry> entries;
  for (std::string_view line : lines_of(output)) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    bool ok = true;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        fields.push_back(std::move(field));
        field.clear();
      } else {
        field += c;
      }
    }
    if (quoted) ok = false;
    fields.push_back(std::move(field));
    if (!ok || fields.size() < 2 || fields[1].empty()) continue;
    std::uint32_t pid = 0;
    for (char c : fields[1]) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || pid > 400'000'000u) {
        ok = false;
        break;
      }
      pid = pid * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (ok) entries.push_back({fields[0], pid});
  }
  return entries;
}

bool tasklist_has_node_daemon(std::string_view output) {
  for (const TaskEntry& entry : parse_tasklist_csv(output)) {
    std::string lower;
    for (char c : entry.image)
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "korveld.exe" || lower == "olmetd.exe") return true;
  }
  return false;
}

std::optional<std::string> where_first_line(std::string_view output) {
  auto lines = lines_of(output);
  if (lines.empty()) return std::nullopt;
  std::string_view first = trim_ascii_space(lines.front());
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

Result<std::vector<std::string>> restrict_path_acl_arguments(std::string_view path,
                                                             std::string_view account,
                                                             bool folder) {
  KORVEL_TRY(platform::refuse_control_characters(path, "a path"));
  if (auto ok = platform::refuse_control_characters(account, "an account name"); !ok) {
    return ok.error();
  }
  std::string rights = folder ? ":(OI)(CI)F" : ":F";
  return std::vector<std::string>{
      std::string(path), "/inheritance:r",         "/grant:r", "*S-1-5-18" + rights,
      "/grant:r",        "*S-1-5-32-544" + rights, "/grant:r", std::string(account) + rights};
}

namespace {

bool drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string trim_blanks(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string system_root_dir(const std::optional<std::string>& system_root, std::string* warning) {
  if (!system_root) {
    if (warning) *warning = "SystemRoot is not set, using the default Windows directory";
    return std::string(kDefaultSystemRoot);
  }
  const std::string& v = *system_root;
  if (v.size() > 2 && drive_letter(v[0]) && v[1] == ':' && (v[2] == '\\' || v[2] == '/')) return v;
  if (warning) *warning = "SystemRoot is not an absolute path, using the default Windows directory";
  return std::string(kDefaultSystemRoot);
}

std::string system32_tool_path(std::string_view root, std::string_view tool) {
  std::string out(root);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  return out + "System32\\" + std::string(tool);
}

Result<std::string> sid_from_whoami(std::string_view output) {
  const std::string text = trim_blanks(utf8_lossy(output));
  const auto comma = text.rfind(',');
  std::string field = trim_blanks(comma == std::string::npos ? text : text.substr(comma + 1));
  while (!field.empty() && field.front() == '"') field.erase(field.begin());
  while (!field.empty() && field.back() == '"') field.pop_back();
  bool ok = field.size() >= 5 && field.compare(0, 4, "S-1-") == 0;
  for (std::size_t i = 4; ok && i < field.size(); ++i) {
    ok = (field[i] >= '0' && field[i] <= '9') || field[i] == '-';
  }
  if (!ok) return Error{"could not read the process account SID from whoami"};
  return field;
}

}  // namespace korvel::windows_text
