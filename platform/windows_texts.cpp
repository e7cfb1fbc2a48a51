#include "platform/windows_texts.h"

#include <cstdint>
#include <vector>

#include "protocol/json/base64.h"
#include "util/utf8.h"

namespace korvel::platform::windows {
namespace {

bool ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string trim_ascii(std::string_view s) {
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
  if (v.size() > 2 && ascii_letter(v[0]) && v[1] == ':' && (v[2] == '\\' || v[2] == '/')) return v;
  if (warning) *warning = "SystemRoot is not an absolute path, using the default Windows directory";
  return std::string(kDefaultSystemRoot);
}

std::string system32_tool_path(std::string_view root, std::string_view tool) {
  std::string out(root);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  return out + "System32\\" + std::string(tool);
}

Result<std::string> sid_from_whoami(std::string_view output) {
  const std::string text = trim_ascii(utf8_lossy(output));
  const auto comma = text.rfind(',');
  std::string field = trim_ascii(comma == std::string::npos ? text : text.substr(comma + 1));
  while (!field.empty() && field.front() == '"') field.erase(field.begin());
  while (!field.empty() && field.back() == '"') field.pop_back();
  bool ok = field.size() >= 5 && field.compare(0, 4, "S-1-") == 0;
  for (std::size_t i = 4; ok && i < field.size(); ++i) {
    ok = (field[i] >= '0' && field[i] <= '9') || field[i] == '-';
  }
  if (!ok) return Error{"could not read the process account SID from whoami"};
  return field;
}

std::string powershell_encoded_command(std::string_view script) {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
  while (pos < script.size()) {
    char32_t c = next_utf8_or_replacement(script, pos);
    if (c >= 0x10000) {
      c -= 0x10000;
      const char16_t hi = static_cast<char16_t>(0xD800 + (c >> 10));
      const char16_t lo = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      for (char16_t u : {hi, lo}) {
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
      }
    } else {
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  return json::base64_encode(bytes);
}

}  // namespace korvel::platform::windows
