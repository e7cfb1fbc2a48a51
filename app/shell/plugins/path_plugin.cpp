// The path plugin: the system's and the application's folders, and taking paths apart and
// putting them together, as a program on this machine sees them.

#include <filesystem>

#include "app/paths/folders.h"
#include "app/shell/plugins/gen/path_plugin_commands.h"
#include "app/shell/plugins/plugin_answers.h"
#include "core/files/file_uses.h"
#include "core/files/path_text.h"
#include "core/files/whole_read.h"
#include "platform/local_boundary/own_program.h"
#include "platform/temporary_folder.h"
#include "platform/user_folders.h"

namespace korvel::app::plugins {
namespace {

namespace fs = std::filesystem;

// A folder the page is told of, as named: the answer is only a path, and nothing is looked at on
// the calling thread for it (its file system may not answer).
using Found = Result<std::optional<fs::path>>;

Found user_base(platform::UserFolder which) {
  auto folder = platform::user_folder_as_named(which);
  if (!folder) return std::optional<fs::path>();
  return std::optional<fs::path>(std::move(*folder));
}

// A user folder from user-dirs.dirs ("XDG_DOWNLOAD_DIR="$HOME/Downloads""); none when it
// names none, as the desktop then has no such folder. The file is read only when the user's own,
// and the folder it names answered only when it is: another account's is refused in words.
Found user_dir(std::string_view key) {
  return platform::user_dirs_folder(key);
}

Found known(std::optional<fs::path> folder) {
  return folder;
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
Found directory(std::uint64_t code) {
  switch (code) {
    case 1:
      return user_dir("MUSIC");
    case 2:
      return user_base(platform::UserFolder::cache);
    case 3:
      return user_base(platform::UserFolder::config);
    case 4:
    case 5:
      return user_base(platform::UserFolder::data);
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
      return known(program_folder());
    case 12:
      return known(platform::temporary_folder());
    case 13:
      return known(app_folder(ShellFolder::config));
    case 14:
      return known(app_folder(ShellFolder::data));
    case 15:
      return known(app_folder(ShellFolder::local_data));
    case 16:
      return known(app_folder(ShellFolder::cache));
    case 17:
      return known(app_folder(ShellFolder::local_data, "logs"));
    case 18:
      return user_dir("DESKTOP");
    case 19:
      return user_base(platform::UserFolder::bin);
    case 20: {
      auto data = user_base(platform::UserFolder::data);
      if (data && *data) **data /= "fonts";
      return data;
    }
    case 21:
      return user_base(platform::UserFolder::home);
    case 22:
      return user_base(platform::UserFolder::runtime);
    case 23:
      return user_dir("TEMPLATES");
    default:
      return known(std::nullopt);
  }
}

// Lexically tidied, "." for nothing at all.
std::string normal(const fs::path& p) {
  std::string out = files::path_utf8(p.lexically_normal());
  return out.empty() ? "." : out;
}

}  // namespace

using namespace desktop;

Answer run(const PluginPathResolveDirectoryArgs& args, CallingThreadCommand&) {
  auto found = directory(args.directory);
  if (!found) return Answer::error(found.error().full_text());
  auto folder = std::move(*found);
  if (!folder) return Answer::error("unknown path");
  if (args.path) {
    const fs::path rel = files::path_of_utf8(*args.path);
    // A path below a folder stays below it.
    for (const fs::path& part : rel) {
      if (part == "..") {
        return Answer::error(
            "cannot traverse directory, rewrite the path without the use of `../`");
      }
    }
    // A root of any kind ("/x", and elsewhere "\\x" or "D:x") would take the path out of the
    // folder.
    if (rel.has_root_name() || rel.has_root_directory()) {
      return Answer::error("the path must be relative to the folder");
    }
    *folder /= rel;
  }
  return text_answer(files::path_utf8(*folder));
}

Answer run(const PluginPathResolveArgs& args, CallingThreadCommand&) {
  std::error_code ec;
  fs::path out = fs::current_path(ec);
  for (const std::string& p : args.paths)
    out /= files::path_of_utf8(p);  // an absolute one starts over
  return text_answer(normal(out));
}

Answer run(const PluginPathJoinArgs& args, CallingThreadCommand&) {
  fs::path out;
  for (const std::string& p : args.paths) out /= files::path_of_utf8(p);
  return text_answer(normal(out));
}

Answer run(const PluginPathNormalizeArgs& args, CallingThreadCommand&) {
  return text_answer(normal(files::path_of_utf8(args.path)));
}

Answer run(const PluginPathDirnameArgs& args, CallingThreadCommand&) {
  const fs::path p = files::path_of_utf8(args.path);
  if (!p.has_parent_path() || p.parent_path() == p) {
    return Answer::error("Couldn't get the parent directory");
  }
  return text_answer(files::path_utf8(p.parent_path()));
}

Answer run(const PluginPathExtnameArgs& args, CallingThreadCommand&) {
  const std::string ext = files::path_utf8(files::path_of_utf8(args.path).extension());
  if (ext.size() < 2) return Answer::error("Couldn't get the extension of the file");
  return text_answer(ext.substr(1));
}

Answer run(const PluginPathBasenameArgs& args, CallingThreadCommand&) {
  fs::path p = files::path_of_utf8(args.path);
  if (!p.has_filename()) p = p.parent_path();  // "a/b/" names "b"
  std::string name = files::path_utf8(p.filename());
  if (name.empty() || name == "." || name == "..")
    return Answer::error("Couldn't get the basename");
  if (const auto& ext = args.ext; ext && name.size() > ext->size() && name.ends_with(*ext)) {
    name.resize(name.size() - ext->size());
  }
  return text_answer(name);
}

Answer run(const PluginPathIsAbsoluteArgs& args, CallingThreadCommand&) {
  return flag_answer(files::path_of_utf8(args.path).is_absolute());
}

}  // namespace korvel::app::plugins
