#pragma once

// The fatal messages of the libraries of the window (the web engine, its sandbox's launcher, the
// toolkit, GLib itself): a g_error, or a critical or warning made fatal (G_DEBUG, a library's own
// fatal mask), which GLib follows with a trap or an abort of the whole program. The sandbox fails
// for reasons no check of the start can list (a runtime folder the sandbox cannot lay out, such
// as one below /var/tmp, where bwrap cannot make its link), and the engine then ends the program
// with "Failed to fully launch dbus-proxy" and SIGTRAP, leaving its sockets and folders behind.
//
// Taken before the toolkit starts, both of GLib's ways (its handler of every domain without one
// of its own, and the writer of its structured messages): a message that is not fatal goes on to
// GLib's own as before; a fatal one is handed to the program's end, which does not return.
//
// The contract of that end: it runs on the thread that raised the message, which may be the
// window's thread (the engine starts its processes and their bus proxies there), a thread of the
// engine's own or of the toolkit's, in whatever lock of theirs that thread holds; so it asks
// nothing of the toolkit, the engine or the windows, and never returns to GLib (its abort would
// follow): it says the cause and the folder, removes what the run made by what it holds itself
// (the engine's processes, its sockets and folders, the hand-over's sockets, on a thread of its
// own within a bound), keeps the window state as it was last saved, and ends the process with
// its status (EndDeadline::end_at_once). A second fatal message meanwhile, on any thread, waits
// for that end. Past the watch's end a fatal message takes GLib's own end again.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::app::gtk_desktop {

// The words of a fatal message as the end names its cause: the message's domain and its text,
// one line, bounded in size.
std::string fatal_message_cause(std::string_view domain, std::string_view message);

class FatalMessagesWatch {
 public:
  // Takes GLib's fatal messages to `end`, which is called with the cause's words and must not
  // return. One watch at a time: a second is refused (none).
  static std::unique_ptr<FatalMessagesWatch> take(std::function<void(std::string cause)> end);
  // From here on a fatal message takes GLib's own end; waits for an end under way, which ends the
  // process.
  ~FatalMessagesWatch();
  FatalMessagesWatch(const FatalMessagesWatch&) = delete;
  FatalMessagesWatch& operator=(const FatalMessagesWatch&) = delete;

 private:
  FatalMessagesWatch() = default;
};

}  // namespace korvel::app::gtk_desktop
