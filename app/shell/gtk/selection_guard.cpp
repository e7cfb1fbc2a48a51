#include "app/shell/gtk/selection_guard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace korvel::app::gtk_desktop {

struct SelectionGuard::Transfer {
  Window window = 0;
  Atom property = 0;
  std::string selection;
  const session::SessionOffer* row = nullptr;
  std::size_t held = 0;
  std::chrono::steady_clock::time_point started;
  bool given_up = false;  // its later parts are kept from the toolkit, and none is deleted
};

namespace {

using session::Offer;

// The transfers followed at once, given-up ones included; past it the oldest is no longer followed.
constexpr std::size_t kMaxTransfers = 64;

// The size in bytes and the type of a property, read without its value.
struct PropertySize {
  Atom type = None;
  std::size_t bytes = 0;
};

PropertySize size_of(Display* x, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  PropertySize out;
  if (XGetWindowProperty(x, window, property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                         &after, &value) == Success) {
    out = {type, after};
  }
  if (value) XFree(value);
  return out;
}

// The size an INCR answer promises at least: its one 32-bit item.
std::size_t promised(Display* x, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  std::size_t out = 0;
  if (XGetWindowProperty(x, window, property, 0, 1, False, AnyPropertyType, &type, &format, &items,
                         &after, &value) == Success &&
      value && format == 32 && items == 1) {
    out = static_cast<std::size_t>(*reinterpret_cast<unsigned long*>(value)) & 0xffffffffu;
  }
  if (value) XFree(value);
  return out;
}

std::string mebibytes(std::size_t bytes) {
  if (bytes >= session::kMiB) return std::to_string(bytes / session::kMiB) + " MiB";
  return std::to_string(bytes / session::kKiB) + " KiB";
}

std::string seconds(std::chrono::milliseconds limit) {
  return std::to_string(limit.count() / 1000) + " s";
}

// What a read given up answers.
std::string past_size(const session::SessionOffer& row) {
  return std::string(row.name) + " is larger than " + mebibytes(row.max_bytes) +
         ", so it was not read";
}

std::string past_time(const session::SessionOffer& row) {
  return std::string(row.name) + " did not come within " + seconds(row.limit) +
         ", so it was not read";
}

GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  return static_cast<SelectionGuard*>(data)->take_event(xevent) ? GDK_FILTER_CONTINUE
                                                                : GDK_FILTER_REMOVE;
}

}  // namespace

std::unique_ptr<SelectionGuard> SelectionGuard::install(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return std::unique_ptr<SelectionGuard>(new SelectionGuard(display));
}

SelectionGuard::SelectionGuard(GdkDisplay* display) : display_(display) {
  gdk_window_add_filter(nullptr, &on_event, this);
}

SelectionGuard::~SelectionGuard() {
  gdk_window_remove_filter(nullptr, &on_event, this);
}

void SelectionGuard::forget_refusal(const std::string& selection) {
  refusals_.erase(selection);
}

std::optional<std::string> SelectionGuard::take_refusal(const std::string& selection) {
  auto it = refusals_.find(selection);
  if (it == refusals_.end()) return std::nullopt;
  std::string why = std::move(it->second);
  refusals_.erase(it);
  return why;
}

bool SelectionGuard::within(const session::SessionOffer& row, std::size_t size,
                            std::chrono::steady_clock::duration lasted) {
  return size <= row.max_bytes && lasted <= row.limit;
}

const session::SessionOffer& SelectionGuard::row_of(std::string_view selection,
                                                    std::string_view target) {
  if (target == "TARGETS" || target == "MULTIPLE" || target == "TIMESTAMP") {
    return session::offer(Offer::clipboard_targets);
  }
  if (selection == "XdndSelection") return session::offer(Offer::drag_data);
  if (target.starts_with("image/")) return session::offer(Offer::clipboard_image);
  if (target == "text/uri-list" || target == "x-special/gnome-copied-files") {
    return session::offer(Offer::clipboard_files);
  }
  return session::offer(Offer::clipboard_text);
}

void SelectionGuard::refuse(const Transfer& transfer, std::string why) {
  refusals_[transfer.selection] = std::move(why);
}

bool SelectionGuard::take_event(void* raw) {
  auto* event = static_cast<XEvent*>(raw);
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  if (event->type == SelectionNotify) {
    XSelectionEvent& answer = event->xselection;
    if (answer.property == None) return true;
    const char* selection = gdk_x11_get_xatom_name_for_display(display_, answer.selection);
    const char* target = gdk_x11_get_xatom_name_for_display(display_, answer.target);
    Transfer transfer{answer.requestor,
                      answer.property,
                      selection ? selection : "",
                      &row_of(selection ? selection : "", target ? target : ""),
                      0,
                      std::chrono::steady_clock::now()};
    // A transfer of this window and property that was under way is over: a new answer came.
    std::erase_if(incremental_, [&](const Transfer& t) {
      return t.window == transfer.window && t.property == transfer.property;
    });
    const PropertySize size = size_of(x, answer.requestor, answer.property);
    const bool incremental = size.type == gdk_x11_get_xatom_by_name_for_display(display_, "INCR");
    const std::size_t at_least =
        incremental ? promised(x, answer.requestor, answer.property) : size.bytes;
    if (at_least > transfer.row->max_bytes) {
      // The toolkit finds no property and reports the conversion failed. An INCR owner, told of
      // the deletion, sends a first part, which the toolkit never sees and nobody deletes: it is
      // asked for nothing more.
      XDeleteProperty(x, answer.requestor, answer.property);
      answer.property = None;
      refuse(transfer, past_size(*transfer.row));
      if (!incremental) return true;
      transfer.given_up = true;
    }
    if (incremental) {
      // The toolkit takes one transfer a window at a time; a few windows ask at once.
      if (incremental_.size() >= kMaxTransfers) incremental_.erase(incremental_.begin());
      incremental_.push_back(std::move(transfer));
    }
    return true;
  }
  if (event->type != PropertyNotify || event->xproperty.state != PropertyNewValue) return true;
  const XPropertyEvent& part = event->xproperty;
  auto it = std::find_if(incremental_.begin(), incremental_.end(), [&](const Transfer& t) {
    return t.window == part.window && t.property == part.atom;
  });
  if (it == incremental_.end()) return true;
  if (it->given_up) return false;
  const PropertySize size = size_of(x, part.window, part.atom);
  if (size.bytes == 0) {  // the transfer's last part: the toolkit now has the whole of it
    incremental_.erase(it);
    return true;
  }
  const auto lasted = std::chrono::steady_clock::now() - it->started;
  if (within(*it->row, it->held + size.bytes, lasted)) {
    it->held += size.bytes;
    return true;
  }
  // The part is taken away before the toolkit reads it: it finds no property, which ends the
  // transfer as failed. A part the owner sends after that deletion never reaches the toolkit and
  // is never deleted, so the owner (who waits for a deletion) is asked no more.
  XDeleteProperty(x, part.window, part.atom);
  const bool too_large = it->held + size.bytes > it->row->max_bytes;
  refuse(*it, too_large ? past_size(*it->row) : past_time(*it->row));
  it->given_up = true;
  return true;
}

}  // namespace korvel::app::gtk_desktop
