#pragma once

// Where the system keeps a registration of the programs' (a service's definition, the file
// manager's menu): a file or a folder on Linux, a key of the registry on Windows. It is held by
// its text, which is how messages name it; only the body of the system that named it takes it
// as a place again (a Linux body as the path its text is, byte for byte; a Windows body as the
// key it names beneath its root, "HKEY_CURRENT_USER\Software\Classes"). Never a file system path
// on Windows, so nothing opens a registry key's name as a file.

#include <string>
#include <utility>

namespace korvel::platform {

class RegistrationPlace {
 public:
  explicit RegistrationPlace(std::string text) : text_(std::move(text)) {}

  // As messages name it: a path's bytes on Linux, the key's UTF-8 name on Windows.
  const std::string& text() const { return text_; }

  bool operator==(const RegistrationPlace&) const = default;

 private:
  std::string text_;
};

}  // namespace korvel::platform
