#pragma once

// Everything another program of the desktop session can hand the program: the clipboard's
// targets and data, a drag's offer and its data, a drop, the display's events, the session bus's
// answers, a window's size set from outside. A row says how much of it is held at most (bytes), for
// how long it is waited for, what is done past either, and the one module that takes it: the shell
// takes each only through the reader of its row. It stands beside the outside calls' list
// (outside_calls.h), which says how each call that can block is bounded; this one says how much of
// what comes back is held.
//
// `tools/layout/check_sources.py` reads kWholeDataForms here as it reads the outside calls'
// synchronous forms: each is a toolkit call that takes a transfer whole, refused outside the
// module of the reader that bounds it.
//
// Each row and each form is one line of string literals and numbers, so that the checks read it
// without a compiler.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace korvel::session {

enum class Offer {
  clipboard_targets,
  clipboard_text,
  clipboard_files,
  clipboard_image,
  drag_offer,
  drag_data,
  drop_navigation,
  display_events,
  session_bus_answers,
  window_size,
};

struct SessionOffer {
  Offer offer;
  std::string_view name;            // what is handed, as a sentence names it
  std::string_view reader;          // the module that alone takes it
  std::size_t max_bytes;            // at most this much of it is held (0: nothing of it is held)
  std::chrono::milliseconds limit;  // how long it is waited for, from the ask
  std::string_view past;            // what the program does past the bound
};

inline constexpr std::size_t kKiB = 1024, kMiB = 1024 * kKiB;

// The most a window's side may be, in logical pixels, whatever another program of the display
// asks of it: the engine's page processes hold the window's whole area several times over.
inline constexpr int kMaxWindowSide = 8192;

// clang-format off
inline constexpr SessionOffer kSessionOffers[] = {
{Offer::clipboard_targets, "the clipboard's list of targets", "app/shell/gtk/clipboard_reads.cpp app/shell/gtk/selection_guard.cpp", 4 * kKiB, std::chrono::milliseconds(3000), "what the has_* checks alone ask for, never a target's data; at most 1,024 targets (4 KiB of atoms), as the toolkit looks up each target's name; past it the list is given up before the toolkit reads it and the check answers in words"},
{Offer::clipboard_text, "the clipboard's text", "app/shell/gtk/clipboard_reads.cpp app/shell/gtk/selection_guard.cpp", 16 * kMiB, std::chrono::milliseconds(3000), "the transfer is given up before its next part is read, and the read answers in words"},
{Offer::clipboard_files, "the clipboard's list of files", "app/shell/gtk/clipboard_reads.cpp app/shell/gtk/selection_guard.cpp", 16 * kMiB, std::chrono::milliseconds(3000), "the transfer is given up before its next part is read, and the read answers in words"},
{Offer::clipboard_image, "the clipboard's image", "app/shell/gtk/clipboard_reads.cpp app/shell/gtk/selection_guard.cpp", 16 * kMiB, std::chrono::milliseconds(3000), "the transfer is given up before its next part is read, and the read answers in words"},
{Offer::drag_offer, "a drag's offer", "app/shell/gtk/selection_guard.cpp", 256 * kKiB, std::chrono::milliseconds(3000), "the toolkit reads at most 65,536 types; the offer's data is bounded as a drag's data"},
{Offer::drag_data, "a drag's data", "app/shell/gtk/selection_guard.cpp", 16 * kMiB, std::chrono::milliseconds(3000), "asked by the web view while the drag hovers and at its drop; past it the transfer is given up before its next part is read, the page gets no data of that type, and the window goes on"},
{Offer::drop_navigation, "a navigation of a window", "app/shell/gtk/page_navigation.h", 0, std::chrono::milliseconds(0), "a drop, a link, about:, another path or query of the own origin: refused, as a window is navigated only by the application; the page gets what is dropped as data"},
{Offer::display_events, "the display's events", "app/shell/gtk/display_loss.cpp", 0, std::chrono::milliseconds(0), "the toolkit's own bounds for each event; the display's loss saves the window state, says why and ends with status 3 (kDisplayLostStatus)"},
{Offer::session_bus_answers, "the session bus's answers", "platform/desktop_session/ app/shell/gtk/gtk_shell.cpp", 0, std::chrono::milliseconds(5000), "taken as their typed values alone (a notification's id, an activated notification's id, the file manager's status), nothing of their text held; a call's time-out answers it; the bus's own bound of a message holds beneath"},
{Offer::window_size, "a window's size as the display sets it", "app/shell/gtk/gtk_shell.cpp app/windows/detached_windows.cpp", 0, std::chrono::milliseconds(0), "at most kMaxWindowSide (8,192) logical pixels on a side, or the screen's side when smaller: the toolkit's largest size hint; a size past it the display sets is set back within it, and what is saved is within it"},
};
// clang-format on

constexpr const SessionOffer& offer(Offer which) {
  return kSessionOffers[static_cast<std::size_t>(which)];
}

// The clipboard's image as decoded pixels (4 bytes each), whatever its encoded size: a small
// image can say it is of any width and height. Past it the image is refused from its header,
// before a pixel is decoded, and the read answers in words. The page takes the image as a list of
// its bytes, several times its size in memory on the way: 64 MiB holds a 5K screenshot
// (5120 x 2880) and keeps the whole answer within a few hundred MiB.
inline constexpr std::size_t kMaxClipboardImageDecodedBytes = 64 * kMiB;

// The rows stand in the order of the kinds, so that a row is found by its kind.
static_assert([] {
  for (std::size_t i = 0; i < std::size(kSessionOffers); ++i) {
    if (static_cast<std::size_t>(kSessionOffers[i].offer) != i) return false;
  }
  return true;
}());

// A toolkit call that takes a transfer whole, and the only modules that may make it: the reader
// that bounds it beneath. The pattern is a regular expression on a line of code.
struct WholeDataForm {
  std::string_view pattern;
  std::string_view what;
  std::string_view wrappers;
};

// clang-format off
inline constexpr WholeDataForm kWholeDataForms[] = {
{R"re(\bgtk_clipboard_request_\w+\s*\()re", "a clipboard transfer taken whole (gtk_clipboard_request_*)", "app/shell/gtk/clipboard_reads.cpp"},
{R"re(\bgtk_selection_convert\s*\()re", "a selection transfer taken whole (gtk_selection_convert)", ""},
{R"re(\bgtk_drag_get_data\s*\()re", "a drag's data taken whole (gtk_drag_get_data)", ""},
{R"re(\bgdk_selection_property_get\s*\()re", "a selection's property read whole (gdk_selection_property_get)", ""},
};
// clang-format on

}  // namespace korvel::session
