// The path plugin: the system's and the application's folders, and taking paths apart and
// putting them together, as a program on this machine sees them.

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "app/paths/folders.h"
#include "app/shell/plugins/gen/path_plugin_commands.h"
#include "app/shell/plugins/plugin_answers.h"
#include "core/files/file_uses.h"
#include "core/files/whole_read.h"
#include "platform/local_boundary/own_program.h"

namespace korvel::app::plugins {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> env_folder(const char* variable) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return fs::path(value);
  return std::nullopt;
}

std::optional<fs::path> home() {
  return env_folder("HOME");
}

std::optional<fs::path> base(const char* variable, const char* under_home) {
  if (auto set = env_folder(variable)) return set;
  if (auto h = home()) return *h / under_home;
  return std::nullopt;
}

// A user folder from user-dirs.dirs ("XDG_DOWNLOAD_DIR="$HOME/Downloads""); none when it
// names none, as the desktop then has no such folder.
std::optional<fs::path> user_dir(std::string_view key) {
  auto config = base("XDG_CONFIG_HOME", ".config");
  auto h = home();
  if (!config || !h) return std::nullopt;
  // The user's file: a FIFO or a device in its place names no folder, and is not waited on.
  auto text = files::read_whole_file(*config / "user-dirs.dirs", files::uses::kUserFolderList,
                                     files::ReadBytes::as_they_are);
  if (!text || !*text) return std::nullopt;
  std::istringstream in(**text);
  std::string line;
  const std::string prefix = "XDG_" + std::string(key) + "_DIR=\"";
  while (std::getline(in, line)) {
    if (!line.starts_with(prefix) || !line.ends_with("\"")) continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.starts_with("$HOME/")) return *h / value.substr(6);
    if (value.starts_with("/")) return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> program_folder() {
  auto self = platform::local_boundary::running_program_path();
  if (!self) return std::nullopt;
  return self->parent_path();
}

std::optional<fs::path> app_folder(ShellFolder which, const char* below = nullptr) {
  auto folder = shell_folder(which);
  if (folder && below) *folder /= below;
  return folder;
}

// The folders by the numbers the page's path API gives them.
std::optional<fs::path> directory(std::uint64_t code) {
  switch (code) {
    case 1:
      return user_dir("MUSIC");
    case 2:
      return base("XDG_CACHE_HOME", ".cache");
    case 3:
      return base("XDG_CONFIG_HOME", ".config");
    case 4:
    case 5:
      return base("XDG_DATA_HOME", ".local/share");
    case 6:
      return user_dir("DOCUMENTS");
    case 7:
      return user_dir("DOWNLOAD");
    case 8:
      return user_dir("PICTURES");
    case 9:
      return user_dir("PUBLICSHARE");
    case 10:
      return user_dir("VIDEOS");
    case 11:
      return program_folder();
    case 12: {
      std::error_code ec;
      fs::path temp = fs::temp_directory_path(ec);
      return ec ? fs::path("/tmp") : temp;
    }
    case 13:
      return app_folder(ShellFolder::config);
    case 14:
      return app_folder(ShellFolder::data);
    case 15:
      return app_folder(ShellFolder::local_data);
    case 16:
      return app_folder(ShellFolder::cache);
    case 17:
      return app_folder(ShellFolder::local_data, "logs");
    case 18:
      return user_dir("DESKTOP");
    case 19:
      return base("XDG_BIN_HOME", ".local/bin");
    case 20: {
      auto data = base("XDG_DATA_HOME", ".local/share");
      if (data) *data /= "fonts";
      return data;
    }
    case 21:
      return home();
    case 22:
      return env_folder("XDG_RUNTIME_DIR");
    case 23:
      return user_dir("TEMPLATES");
    default:
      return std::nullopt;
  }
}

// Lexically tidied, "." for nothing at all.
std::string normal(const fs::path& p) {
  std::string out = p.lexically_normal().string();
  return out.empty() ? "." : out;
}

}  // namespace

using namespace desktop;

Answer run(const PluginPathResolveDirectoryArgs& args, CallingThreadCommand&) {
  auto folder = directory(args.directory);
  if (!folder) return Answer::error("unknown path");
  if (args.path) {
    const fs::path rel(*args.path);
    // A path below a folder stays below it.
    for (const fs::path& part : rel) {
      if (part == "..") {
        return Answer::error(
            "cannot traverse directory, rewrite the path without the use of `../`");
      }
    }
    if (rel.is_absolute()) return Answer::error("the path must be relative to the folder");
    *folder /= rel;
  }
  return text_answer(folder->string());
}

Answer run(const PluginPathResolveArgs& args, CallingThreadCommand&) {
  std::error_code ec;
  fs::path out = fs::current_path(ec);
  for (const std::string& p : args.paths) out /= p;  // an absolute path starts over
  return text_answer(normal(out));
}

Answer run(const PluginPathJoinArgs& args, CallingThreadCommand&) {
  fs::path out;
  for (const std::string& p : args.paths) out /= p;
  return text_answer(normal(out));
}

Answer run(const PluginPathNormalizeArgs& args, CallingThreadCommand&) {
  return text_answer(normal(args.path));
}

Answer run(const PluginPathDirnameArgs& args, CallingThreadCommand&) {
  const fs::path p(args.path);
  if (!p.has_parent_path() || p.parent_path() == p) {
    return Answer::error("Couldn't get the parent directory");
  }
  return text_answer(p.parent_path().string());
}

Answer run(const PluginPathExtnameArgs& args, CallingThreadCommand&) {
  const std::string ext = fs::path(args.path).extension().string();
  if (ext.size() < 2) return Answer::error("Couldn't get the extension of the file");
  return text_answer(ext.substr(1));
}

Answer run(const PluginPathBasenameArgs& args, CallingThreadCommand&) {
  fs::path p(args.path);
  if (!p.has_filename()) p = p.parent_path();  // "a/b/" names "b"
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..")
    return Answer::error("Couldn't get the basename");
  if (const auto& ext = args.ext; ext && name.size() > ext->size() && name.ends_with(*ext)) {
    name.resize(name.size() - ext->size());
  }
  return text_answer(name);
}

Answer run(const PluginPathIsAbsoluteArgs& args, CallingThreadCommand&) {
  return flag_answer(fs::path(args.path).is_absolute());
}

}  // namespace korvel::app::plugins
