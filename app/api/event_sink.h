#pragma once

// Where the back end's events go: to every page, or to the page of one window. The node
// connection knows this and nothing else of the shell.

#include <string_view>

namespace korvel::app {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // An event to one window's page, or to every window with `to` = "*"; the payload is JSON text.
  virtual void emit(std::string_view event, std::string_view to, std::string_view payload) = 0;
};

}  // namespace korvel::app
