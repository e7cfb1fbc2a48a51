#pragma once

// What another program of the session hands this one through an X selection (the clipboard's
// targets and data, a drag's data, which the web view asks for while a drag hovers) is held only
// within its bound (core/session_offers.h). The guard stands beneath the toolkit, which takes a
// transfer whole: it sees each answer to a conversion before the toolkit reads it, and each part
// of an incremental (INCR) transfer before the toolkit appends it. An answer larger than its
// bound, or a transfer that would grow past it or last past its time, is given up there: the
// toolkit reads no property and reports the transfer failed, and the owner gets no further ask.
// Why the last transfer of a selection was given up can be asked, so that a read answers in words.
//
// One guard for the display, on the user-interface thread alone; it is taken off the display with
// its end. Only for an X11 display: the shell opens no other.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/session_offers.h"

struct _GdkDisplay;

namespace korvel::app::gtk_desktop {

class SelectionGuard {
 public:
  // None when the display is not an X11 one.
  static std::unique_ptr<SelectionGuard> install(_GdkDisplay* display);
  ~SelectionGuard();
  SelectionGuard(const SelectionGuard&) = delete;
  SelectionGuard& operator=(const SelectionGuard&) = delete;

  // Starts a read of `selection` ("CLIPBOARD"): a refusal of an earlier one is forgotten.
  void forget_refusal(const std::string& selection);
  // Why a transfer of `selection` was given up since forget_refusal, if one was.
  std::optional<std::string> take_refusal(const std::string& selection);

  // Whether an answer of `size` bytes, or a transfer grown to it after `lasted`, stays within the
  // row's bound. Public for the parts' tests.
  static bool within(const session::SessionOffer& row, std::size_t size,
                     std::chrono::steady_clock::duration lasted);
  // The row that bounds a transfer of `target` from `selection`.
  static const session::SessionOffer& row_of(std::string_view selection, std::string_view target);

  struct Transfer;
  // Looks at one event of the display (an XEvent) before the toolkit: false when the toolkit is
  // not to see it.
  bool take_event(void* xevent);

 private:
  explicit SelectionGuard(_GdkDisplay* display);
  void refuse(const Transfer& transfer, std::string why);

  _GdkDisplay* display_;
  std::vector<Transfer> incremental_;  // the INCR transfers under way
  std::map<std::string, std::string> refusals_;
};

}  // namespace korvel::app::gtk_desktop
