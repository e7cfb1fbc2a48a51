/*
 * Builds paths only: the use's name and the account's uid are joined onto a base folder, and no
 * own folder is made here.
 */
#include "platform/temporary_folder.h"

#include <string>
#include <system_error>
#include <utility>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "platform/service.h"

namespace korvel::platform {

std::filesystem::path temporary_folder() {
  std::error_code ec;
  // With ec passed, a failed lookup is reported there instead of thrown.
  auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : std::move(temp);
}

std::filesystem::path own_temporary_folder(std::string_view use) {
  // With "cache", uid 1000 and "/tmp", this gives "/tmp/cache-1000".
  return temporary_folder() /
         (std::string(use) + "-" + std::to_string(files::uid_of(files::this_account())));
}

std::filesystem::path own_machine_temporary_folder(std::string_view use) {
  return system_path("/tmp") /
         (std::string(use) + "-" + std::to_string(files::uid_of(files::this_account())));
}

}  // namespace korvel::platform
