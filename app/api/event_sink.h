#pragma once

// Where the back end's events go: to every page, or to the page of one window. The node
// connection knows this and nothing else of the shell.

#include <string_view>

#include "core/result/result.h"

namespace korvel::app {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // An event to one window's page, or to every window with `to` = "*"; the payload is JSON text.
  // Whether it was handed on to be delivered: an error in words when the shell can hand on
  // nothing more (the reader of its lines is gone, its display is gone).
  virtual Status<> deliver(std::string_view event, std::string_view to,
                           std::string_view payload) = 0;
  // The same, for an event whose loss nobody is told of.
  void emit(std::string_view event, std::string_view to, std::string_view payload) {
    (void)deliver(event, to, payload);
  }
};

}  // namespace korvel::app
