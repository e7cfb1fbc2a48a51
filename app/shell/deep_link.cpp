#include "app/shell/deep_link.h"

#include <cstdlib>
#include <sstream>

#include "app/paths/folders.h"
#include "core/files/owner_only_file.h"
#include "core/files/text_file.h"
#include "core/result/result_try.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

// A desktop entry's Exec argument, quoted so that spaces and the characters the format reserves
// stay part of the path.
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char ch : path) {
    // Quoting escapes these with a backslash, and the file's own escaping doubles each one.
    if (ch == '\\') {
      out += "\\\\\\\\";
      continue;
    }
    if (ch == '"' || ch == '`' || ch == '$') out += "\\\\";
    if (ch == '%') {
      out += "%%";
      continue;
    }
    out += ch;
  }
  return out + "\"";
}

std::optional<fs::path> xdg(const char* variable, const char* under_home) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / under_home;
  return std::nullopt;
}

// Writes the file only when it does not hold `text` already: a start that changes nothing
// writes (and syncs) nothing.
Status<> replace(const fs::path& file, std::string_view text) {
  if (auto held = files::read_utf8_file(file); held && *held && **held == text) return Unit{};
  KORVEL_TRY(files::create_parent_folders(file));
  auto written = files::replace_owner_only_file(file, text, files::TempOnFailure::remove);
  if (!written) return written.error().to_error();
  return Unit{};
}

}  // namespace

std::string link_handler_entry_name() {
  return std::string(kAppIdentifier) + "-links.desktop";
}

std::string with_default_handler(std::string_view mimeapps, std::string_view entry) {
  const std::string key = "x-scheme-handler/" + std::string(kLinkScheme) + "=";
  const std::string line = key + std::string(entry);
  std::istringstream in{std::string(mimeapps)};
  std::string out, current;
  bool in_defaults = false, written = false;
  while (std::getline(in, current)) {
    if (current.starts_with("[")) {
      if (in_defaults && !written) {
        out += line + "\n";
        written = true;
      }
      in_defaults = current == "[Default Applications]";
    } else if (in_defaults && current.starts_with(key)) {
      if (!written) out += line + "\n";
      written = true;
      continue;
    }
    out += current + "\n";
  }
  if (in_defaults && !written) {
    out += line + "\n";
    written = true;
  }
  if (!written) {
    if (!out.empty() && !out.ends_with("\n\n")) out += "\n";
    out += "[Default Applications]\n" + line + "\n";
  }
  return out;
}

Status<> register_link_scheme(const fs::path& program, const fs::path& data_home,
                              const fs::path& config_home) {
  const std::string entry = link_handler_entry_name();
  const std::string desktop =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Korvel\n"
      "Exec=" +
      exec_quoted(program.string()) +
      " %u\n"
      "NoDisplay=true\n"
      "Terminal=false\n"
      "MimeType=x-scheme-handler/" +
      std::string(kLinkScheme) + ";\n";
  if (auto written = replace(data_home / "applications" / entry, desktop); !written) {
    return written;
  }
  const fs::path list = config_home / "mimeapps.list";
  auto old = files::read_utf8_file(list);
  if (!old) return Error{"reading " + list.string() + ": " + old.error().full_text()};
  return replace(list, with_default_handler(old->value_or(""), entry));
}

std::vector<std::string> links_in(const std::vector<std::string>& args) {
  const std::string prefix = std::string(kLinkScheme) + ":";
  std::vector<std::string> out;
  for (const std::string& a : args) {
    if (a.size() > prefix.size() && a.size() <= 8192 && a.starts_with(prefix)) out.push_back(a);
  }
  return out;
}

void register_link_scheme_for_this_program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  auto data = xdg("XDG_DATA_HOME", ".local/share");
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  if (ec || !data || !config) return;
  (void)register_link_scheme(self, *data, *config);
}

}  // namespace korvel::app
