#pragma once

// An environment variable set (or cleared) for a scope, its value before given back at its end.

#include <cstdlib>
#include <optional>
#include <string>

namespace korvel::testing {

class ScopedVariable {
 public:
  // `value` null: the variable is cleared for the scope.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (was_) {
      ::setenv(name_.c_str(), was_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> was_;
};

}  // namespace korvel::testing
