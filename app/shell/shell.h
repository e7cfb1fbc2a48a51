#pragma once

// What the commands and hooks ask of the application shell: events to the front end and the
// shell's own services. The windowed shell and the headless one (lines on standard input and
// output) implement it.

#include <string>
#include <string_view>

namespace korvel::app {

class Shell {
 public:
  virtual ~Shell() = default;
  // An event to one window's page, or to every window with `to` = "*"; the payload is JSON text.
  virtual void emit(std::string_view event, std::string_view to, std::string_view payload) = 0;
  // Opens a folder or a file with the system's file manager.
  virtual void reveal(std::string_view path) = 0;
  virtual void focus_window(std::string_view label) = 0;
  virtual void request_attention(std::string_view label) = 0;
  // A system notification; a click on it reaches the application with `target`.
  virtual void notify(std::string_view title, std::string_view body, std::string_view target,
                      bool silent) = 0;
};

}  // namespace korvel::app
