#include "app/local_node/node_folder.h"

#include <system_error>

#include "core/build_info.h"
#include "core/files/text_file.h"
#include "core/text_trim.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kConfigLimit = 1 << 20;

// Opened without blocking and read no further than the bound: a FIFO or a device in the file's
// place is refused at once.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = files::read_utf8_file(path, kConfigLimit);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

}  // namespace

fs::path local_node_config(const fs::path& dir) {
  return dir / "config" / "config.toml";
}
fs::path local_node_program(const fs::path& dir) {
  return dir / "bin" / "korveld";
}

std::optional<std::string> find_toml_top_level_value(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string trimmed = trim_white_space(line);
    if (trimmed.starts_with("[")) return std::nullopt;
    if (auto eq = trimmed.find('='); eq != std::string::npos) {
      if (trim_white_space(std::string_view(trimmed).substr(0, eq)) == key) {
        return trim_white_space(std::string_view(trimmed).substr(eq + 1));
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> read_local_node_port(const fs::path& dir) {
  auto text = read_text(local_node_config(dir));
  if (!text) return std::nullopt;
  auto value = find_toml_top_level_value(*text, "port");
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with("+")) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

bool local_node_is_set_up(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(local_node_config(dir), ec);
}

bool local_node_runs_on_its_own(const fs::path& dir) {
  auto text = read_text(local_node_config(dir));
  if (!text) return local_node_config_fault(dir).has_value();
  return find_toml_top_level_value(*text, "managed_by_app") != "true";
}

std::optional<std::string> local_node_config_fault(const fs::path& dir) {
  const fs::path config = local_node_config(dir);
  auto text = files::read_utf8_file(config, kConfigLimit);
  if (text) return std::nullopt;
  return "reading " + config.string() + ": " + text.error().full_text();
}

bool local_node_needs_refresh(const fs::path& dir) {
  auto stamp = read_text(dir / "bin" / "version");
  std::error_code ec;
  return trim_white_space(stamp.value_or("")) != build_info::kVersion ||
         !fs::exists(local_node_program(dir), ec);
}

}  // namespace korvel::app
