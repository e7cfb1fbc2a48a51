#pragma once

// One component of a path: the name of an entry in a folder, never a way out of it. A folder's
// every method (folder.h) takes one, so that no call can reach past the folder it was made for.

#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::files {

class Name {
 public:
  // The name, refused in words when this system takes it for no name of an entry (name_rules.h;
  // here when it is empty, ".", "..", or holds "/", "\" or NUL):
  // "{shown} is not a name within a folder (…)".
  static Result<Name> of(std::string_view text);

  const std::string& text() const { return text_; }
  friend bool operator==(const Name&, const Name&) = default;

 private:
  explicit Name(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace korvel::files
