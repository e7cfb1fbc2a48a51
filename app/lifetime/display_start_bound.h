#pragma once

// The window shell's start on its display, bounded as a whole. The display answered the
// program's own check before the start (its first request within 5 s), but may stop answering
// at any moment after it, and the toolkit waits for a display's every answer with no end: a
// server stopped then held the start, the toolkit's connection and the main window's making,
// for ever. So from before the toolkit's first connection until the shell's loop runs, the start
// is given kDisplayStartBound; past it the display is asked on a connection of the program's own,
// and one that gives no answer within kDisplayStartAnswer has `held` end the program (as a lost
// display does). One that answers is a start slow for another reason (a loaded machine): it is
// asked again every kDisplayStartAskAgain, until the start is over.
//
// A thread of its own waits; the owner ends it with over() or its own end, which joins it.

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "app/waits/task_wait.h"
#include "platform/desktop_display.h"

namespace korvel::app {

inline constexpr std::chrono::milliseconds kDisplayStartBound{5000};
inline constexpr std::chrono::milliseconds kDisplayStartAskAgain{1000};
inline constexpr std::chrono::milliseconds kDisplayStartAnswer{250};

class DisplayStartBound {
 public:
  // `held` runs on the bound's thread and is not to return (it ends the program).
  DisplayStartBound(platform::ReachedDisplay display, std::function<void()> held);
  ~DisplayStartBound();
  DisplayStartBound(const DisplayStartBound&) = delete;
  DisplayStartBound& operator=(const DisplayStartBound&) = delete;

  // The start is over. Any thread may call it, more than once.
  void over();

 private:
  void watch();

  const platform::ReachedDisplay display_;
  const std::function<void()> held_;
  std::mutex mutex_;
  TaskCondition changed_;
  bool over_ = false;
  std::thread watcher_;
};

}  // namespace korvel::app
