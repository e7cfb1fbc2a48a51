#include "core/private_temp.h"

#include <string>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/secure_random.h"

namespace korvel {

Result<std::filesystem::path> create_private_temp_dir(const std::filesystem::path& base,
                                                      std::string_view prefix) {
  const std::string name = std::string(prefix) + "-" + crypto::random_uuid_text();
  const std::filesystem::path path = base / name;
  const auto failed = [&](const Error& cause) {
    return Error{"create " + path.string() + " failed: " + cause.full_text()};
  };
  auto folder_name = files::Name::of(name);
  if (!folder_name) return failed(folder_name.error());
  auto holder = files::Folder::open(base, files::uses::kPrivateTempBase);
  if (!holder) return failed(holder.error());
  // Made by this call, so a folder planted in advance is never taken over.
  auto made = holder->create_subfolder(*folder_name, files::uses::kPrivateTempFolder);
  if (!made) return failed(made.error());
  return path;
}

}  // namespace korvel
