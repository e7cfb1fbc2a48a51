// A folder of a case's own under the temporary folder, named from `prefix` and made afresh (no
// other run's can be it), removed with all it holds at the case's end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace korvel::tests {

struct CaseFolder {
  explicit CaseFolder(std::string_view prefix)
      : path([prefix] {
          std::string name =
              (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
          return std::filesystem::path(::mkdtemp(name.data()));
        }()) {}
  ~CaseFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  CaseFolder(const CaseFolder&) = delete;
  CaseFolder& operator=(const CaseFolder&) = delete;

  const std::filesystem::path path;
};

}  // namespace korvel::tests
