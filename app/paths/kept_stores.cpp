#include "app/paths/kept_stores.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "app/paths/folders.h"
#include "core/files/path_text.h"
#include "core/product_env.h"
#include "core/secure_random.h"
#include "platform/environment_variables.h"
#include "platform/user_folders.h"

namespace korvel::app {
namespace {

constexpr std::size_t kKeyDigits = 12;

// The product variables that move a store's file from beside the profiles file.
constexpr std::string_view kStoreFileVariables[] = {"PROFILES_PATH", "PROJECT_UI_STATE_PATH"};

// Absolute and written one way ("/a//b/./c/" is "/a/b/c"), against the working folder when
// relative, as the stores open it. Nothing is asked of the file system: a start whose home is on
// a file system that stopped answering is still handed over.
std::string resolved(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path path = folder.empty() ? std::filesystem::path(".") : folder;
  if (path.is_relative()) path = std::filesystem::current_path(ec) / path;
  path = path.lexically_normal();
  std::string text = files::path_utf8(path);
  // A folder's separator at its end is no other folder (a root, "/" or "C:\\", keeps its own).
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\') &&
         text[text.size() - 2] != ':') {
    text.pop_back();
  }
  return text;
}

// The product variable of `suffix` as the program reads it: the current name, else the older.
std::optional<std::string> product_variable(const EnvironmentLookup& lookup,
                                            std::string_view suffix) {
  if (auto current = lookup(std::string(env::kCurrentPrefix) + std::string(suffix))) {
    return current;
  }
  return lookup(std::string(env::kOlderPrefix) + std::string(suffix));
}

}  // namespace

KeptStores kept_stores() {
  StorePaths paths;
  paths.recorded_config_folder = shell_folder(ShellFolder::config);
  const std::filesystem::path profiles = paths.profiles_file();
  return {resolved(profiles.parent_path()), resolved(app_log_folder()), resolved(profiles),
          resolved(paths.project_ui_state_file())};
}

std::string kept_stores_key(const KeptStores& stores) {
  std::string identity = stores.config;
  identity += '\0';
  identity += stores.data;
  identity += '\0';
  identity += stores.profiles;
  identity += '\0';
  identity += stores.project_ui_state;
  return "s" + crypto::sha256_hex(identity).substr(0, kKeyDigits);
}

bool same_stores_variables(const EnvironmentLookup& theirs) {
  const EnvironmentLookup ours = [](std::string_view name) {
    return platform::environment_value(name);
  };
  if (!platform::same_user_folder_variables(theirs)) return false;
  for (std::string_view variable : kStoreFileVariables) {
    if (product_variable(ours, variable) != product_variable(theirs, variable)) return false;
  }
  return true;
}

}  // namespace korvel::app
