#pragma once

// The display's loss as an orderly end. The X library calls one handler, for the whole process,
// when its connection to the display breaks, and ends the program as that handler returns; the
// toolkit's own handler ends it at once with status 1 and saves nothing. While a watch is held,
// the loss goes to it instead, on the thread whose call met it: `lost` makes the program's end
// there (the call that met the loss cannot go on), and as it returns the program ends with
// kDisplayLostStatus (app/shell/window_shell.h), with none of the process's own ends run. A second
// loss met while `lost` runs (a call to the display made by the end itself) ends the program at
// once with that status. One watch at a time; its end puts the handler it replaced back. On a
// Wayland display the same end comes when the compositor's connection hangs up, or when the
// toolkit says its connection broke under a write or a read (it ends the program itself next).
//
// The watch is held from before the toolkit's first connection: the toolkit puts its own handler
// in place as it first opens an X display (as its display's kind is first made), and its start
// makes many requests of the display before any window, each of which may meet the loss. So the
// watch has the toolkit's display kind made first, and its own handler is the one the toolkit's
// start finds; the loss goes to the start's end until the shell hands it its own.
//
// The X library takes a connection for broken also when it could not take what the display sent:
// its protocol library, short of memory for an answer (under the account's data segment limit),
// leaves the answer unread and reads on into no room, which it takes for the display's hang-up.
// The display is there then, and the answer waits on the connection: that loss is told apart as
// `answers_not_taken`, so that the end names the memory that ran out and not the display. The
// connection is asked first whether the display hung up: a server that answered and then ended
// leaves its answers unread too (the library's next step met its end in a write), and that is the
// display gone, whatever waits unread.

#include <functional>
#include <mutex>

struct _XDisplay;

namespace korvel::app::gtk_desktop {

// What the loss was: the display gone (its connection hung up), or the display's answers that
// the library could not take, on a connection the display still holds.
enum class DisplayLoss { display_gone, answers_not_taken };

class DisplayLossWatch {
 public:
  explicit DisplayLossWatch(std::function<void(DisplayLoss)> lost);
  ~DisplayLossWatch();
  DisplayLossWatch(const DisplayLossWatch&) = delete;
  DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

  // Once the toolkit has opened its display: a Wayland connection's hang-up is watched too, by a
  // source prepared before the toolkit's own.
  void watch_the_opened_display();
  // From now on the loss goes to `lost` instead.
  void hand_to(std::function<void(DisplayLoss)> lost);

  // The loss met (by the X library, the hang-up's source or the toolkit's words of it): does not
  // return.
  static int on_loss(::_XDisplay* display);

 private:
  std::mutex mutex_;
  std::function<void(DisplayLoss)> lost_;
  int (*replaced_)(::_XDisplay*) = nullptr;
  void* x11_display_class_ = nullptr;  // held, so that the toolkit's own handler stays unset
  unsigned wayland_watch_ = 0;         // the source that sees a Wayland connection's hang-up
  unsigned toolkit_messages_ = 0;      // the handler of the toolkit's words of a broken connection
};

}  // namespace korvel::app::gtk_desktop
