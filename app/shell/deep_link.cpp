#include "app/shell/deep_link.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "app/paths/folders.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/named_output.h"
#include "core/files/os_error.h"
#include "core/files/text_file.h"
#include "core/files/whole_read.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/own_program.h"
#include "platform/user_folders.h"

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

std::optional<fs::path> xdg(platform::UserFolder which) {
  auto folder = platform::user_folder(which);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

// A file of the user's settings replaced whole, where a dotfiles manager's link in its place
// leads; refused in a folder another account owns or may write, nothing written.
Status<> replace_kept(const fs::path& file, std::string_view text, const files::FileUse& use) {
  auto written = files::replace_kept_file(file, text, files::uses::kUsersSettingsFolder, use);
  if (!written) return with_context("writing " + file.string(), written.error().error);
  return Unit{};
}

// Writes the file only when it does not hold `text` already: a start that changes nothing
// writes (and syncs) nothing.
Status<> replace(const fs::path& file, std::string_view text, const files::FileUse& use) {
  if (auto held = files::read_whole_file(file, files::uses::kLinkHandlerEntryRead);
      held && *held && **held == text) {
    return Unit{};
  }
  return replace_kept(file, text, use);
}

}  // namespace

std::string link_handler_entry_name() {
  return std::string(kAppIdentifier) + "-links.desktop";
}

std::string with_default_handler(std::string_view mimeapps, std::string_view entry) {
  const std::string key = "x-scheme-handler/" + std::string(kLinkScheme) + "=";
  // The file's own line ends: a file of CR LF lines keeps them, in the lines added too.
  const std::string eol = mimeapps.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string line = key + std::string(entry) + eol;
  std::istringstream in{std::string(mimeapps)};
  std::string out, current;
  bool in_defaults = false, written = false;
  while (std::getline(in, current)) {
    const std::string_view bare = std::string_view(current).substr(
        0, current.ends_with('\r') ? current.size() - 1 : current.size());
    if (bare.starts_with("[")) {
      if (in_defaults && !written) {
        out += line;
        written = true;
      }
      in_defaults = bare == "[Default Applications]";
    } else if (in_defaults && bare.starts_with(key)) {
      if (!written) out += line;
      written = true;
      continue;
    }
    out += current + "\n";
  }
  if (in_defaults && !written) {
    out += line;
    written = true;
  }
  if (!written) {
    if (!out.empty() && !out.ends_with(eol + eol)) out += eol;
    out += "[Default Applications]" + eol + line;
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
  if (auto written =
          replace(data_home / "applications" / entry, desktop, files::uses::kLinkHandlerEntry);
      !written) {
    return written;
  }
  const fs::path list = config_home / "mimeapps.list";
  auto old = files::read_whole_file(list, files::uses::kDefaultApplicationsRead);
  if (!old) return Error{"reading " + list.string() + ": " + old.error().full_text()};
  const std::string text = with_default_handler(old->value_or(""), entry);
  if (*old && **old == text) return Unit{};
  // The file is the user's: replaced where a link in its place leads, keeping its mode.
  return replace_kept(list, text, files::uses::kDefaultApplications);
}

std::vector<std::string> links_in(const std::vector<std::string>& args) {
  const std::string prefix = std::string(kLinkScheme) + ":";
  std::vector<std::string> out;
  for (const std::string& a : args) {
    if (a.size() > prefix.size() && a.size() <= 8192 && a.starts_with(prefix)) out.push_back(a);
  }
  return out;
}

Status<> register_link_scheme_for_this_program() {
  const auto self = platform::local_boundary::running_program_path();
  auto data = xdg(platform::UserFolder::data);
  auto config = xdg(platform::UserFolder::config);
  if (!self || !data || !config) return Unit{};
  return register_link_scheme(*self, *data, *config);
}

}  // namespace korvel::app
