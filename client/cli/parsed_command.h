#pragma once

// The top-level command a command line chose, with its typed value. The value is held without
// naming its type here, so that code which only passes a command along (the parser, the program
// entry) depends on no command's declarations: a change to one group of commands rebuilds that
// group's code and its handlers, not every user of the invocation.

#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace korvel::cli {

class ParsedCommand {
 public:
  ParsedCommand() = default;

  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, ParsedCommand>) explicit ParsedCommand(T value)
      : type_(type_key<T>()), value_(std::make_shared<const T>(std::move(value))) {}

  // Where the command stands among the top-level commands, and its name as declared.
  void place(std::size_t index, std::string_view name) {
    index_ = index;
    name_ = name;
  }
  std::size_t index() const { return index_; }
  std::string_view name() const { return name_; }

  // The value when the command is a T, else none.
  template <class T>
  const T* get_if() const {
    return type_ == type_key<T>() ? static_cast<const T*>(value_.get()) : nullptr;
  }

 private:
  // One address per type, the same in every translation unit.
  template <class T>
  static const void* type_key() {
    static constexpr char key = 0;
    return &key;
  }

  std::size_t index_ = 0;
  std::string_view name_{};
  const void* type_ = nullptr;
  std::shared_ptr<const void> value_{};
};

}  // namespace korvel::cli
