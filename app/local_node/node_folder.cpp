#include "app/local_node/node_folder.h"

#include <cerrno>
#include <system_error>

#include "core/build_info.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/files/private_path.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/whole_read.h"
#include "core/text_trim.h"
#include "platform/program_file_name.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

}  // namespace

fs::path local_node_config(const fs::path& dir) {
  return dir / "config" / "config.toml";
}
fs::path local_node_program(const fs::path& dir) {
  return dir / "bin" / platform::program_file_name("korveld");
}

Status<> open_node_folders(const fs::path& dir) {
  return files::open_node_folders(dir);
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

Result<std::optional<std::string>> read_local_node_config(const fs::path& dir) {
  const fs::path path = local_node_config(dir);
  auto text = files::read_store_text(files::stores::kNodeConfig, path);
  if (!text) return with_context("reading " + files::path_utf8(path), text.error().error);
  return std::move(*text);
}

std::optional<std::uint16_t> read_local_node_port(const fs::path& dir) {
  auto text = read_local_node_config(dir);
  if (!text || !*text) return std::nullopt;
  auto value = find_toml_top_level_value(**text, "port");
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

fs::path chosen_node_folder(const fs::path& current, const std::optional<fs::path>& earlier) {
  if (!earlier || *earlier == current || local_node_is_set_up(current)) return current;
  return local_node_is_set_up(*earlier) ? *earlier : current;
}

Result<bool> local_node_runs_on_its_own(const fs::path& dir) {
  auto runner = node_life::read_node_runner(dir);
  if (!runner) return std::move(runner).error();
  return *runner == node_life::NodeRunner::service;
}

bool local_node_needs_refresh(const fs::path& dir) {
  // A stamp that cannot be read (a FIFO, say, is not waited on) is not this version's.
  auto stamp = files::read_whole_file(dir / "bin" / "version", files::uses::kNodeVersionStamp);
  const std::string text = stamp && *stamp ? **stamp : std::string();
  std::error_code ec;
  return trim_white_space(text) != build_info::kVersion || !fs::exists(local_node_program(dir), ec);
}

}  // namespace korvel::app
