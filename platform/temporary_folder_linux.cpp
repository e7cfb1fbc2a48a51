#include "platform/temporary_folder.h"

#include <string>
#include <system_error>

#include "core/files/account.h"
#include "core/files/account_linux.h"

namespace korvel::platform {

std::filesystem::path own_temporary_folder(std::string_view use) {
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path("/tmp") : temp) /
         (std::string(use) + "-" + std::to_string(files::uid_of(files::this_account())));
}

}  // namespace korvel::platform
