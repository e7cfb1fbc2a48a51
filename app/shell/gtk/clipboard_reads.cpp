#include "app/shell/gtk/clipboard_reads.h"

#include <gtk/gtk.h>

#include "app/shell/gtk/selection_guard.h"

namespace korvel::app::gtk_desktop {

namespace {
constexpr const char* kClipboard = "CLIPBOARD";
}

struct ClipboardReads::Read {
  ClipboardReads* owner = nullptr;
  Bytes bytes;  // text, or an image's PNG bytes
  Paths paths;
  Offered offered;
  Kind kind = Kind::text;

  // A read whose answer goes to `answered`, held in `member`.
  template <class Answer>
  static Read of(Answer Read::*member, Answer answered, Kind kind = Kind::text) {
    Read read;
    read.*member = std::move(answered);
    read.kind = kind;
    return read;
  }
};

ClipboardReads::ClipboardReads(SelectionGuard* guard) : guard_(guard) {}
ClipboardReads::~ClipboardReads() = default;

ClipboardReads::Read* ClipboardReads::hold(Read read) {
  if (guard_) guard_->forget_refusal(kClipboard);
  auto held = std::make_unique<Read>(std::move(read));
  Read* raw = held.get();
  raw->owner = this;
  pending_.emplace(raw, std::move(held));
  return raw;
}

void ClipboardReads::forget(Read* read) {
  pending_.erase(read);
}

std::optional<std::string> ClipboardReads::refusal() {
  return guard_ ? guard_->take_refusal(kClipboard) : std::nullopt;
}

namespace {

// The read's callback, taken before the read is forgotten.
template <class Answer>
Answer taken(ClipboardReads::Read* read, Answer ClipboardReads::Read::*member) {
  Answer answered = std::move(read->*member);
  read->owner->forget(read);
  return answered;
}

// What a read that found nothing answers: why its transfer was given up, or that there is none.
template <class T>
Result<std::optional<T>> nothing(ClipboardReads& reads) {
  if (auto why = reads.refusal()) return Error{std::move(*why)};
  return std::optional<T>();
}

}  // namespace

void ClipboardReads::text(Bytes answered) {
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto* read = static_cast<Read*>(data);
        ClipboardReads& reads = *read->owner;
        auto answered = taken(read, &Read::bytes);
        if (!text) return answered(nothing<std::string>(reads));
        answered(std::optional<std::string>(text));
      },
      hold(Read::of(&Read::bytes, std::move(answered))));
}

void ClipboardReads::files(Paths answered) {
  gtk_clipboard_request_uris(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, gchar** uris, gpointer data) {
        auto* read = static_cast<Read*>(data);
        ClipboardReads& reads = *read->owner;
        auto answered = taken(read, &Read::paths);
        if (!uris) return answered(nothing<std::vector<std::string>>(reads));
        std::vector<std::string> out;
        for (gchar** u = uris; *u; ++u) {
          if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
            out.push_back(path);
            g_free(path);
          }
        }
        answered(std::optional(std::move(out)));
      },
      hold(Read::of(&Read::paths, std::move(answered))));
}

void ClipboardReads::image_png(Bytes answered) {
  gtk_clipboard_request_image(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, GdkPixbuf* image, gpointer data) {
        auto* read = static_cast<Read*>(data);
        ClipboardReads& reads = *read->owner;
        auto answered = taken(read, &Read::bytes);
        gchar* buffer = nullptr;
        gsize size = 0;
        if (!image || !gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr)) {
          return answered(nothing<std::string>(reads));
        }
        std::optional<std::string> out(std::in_place, buffer, size);
        g_free(buffer);
        answered(std::move(out));
      },
      hold(Read::of(&Read::bytes, std::move(answered))));
}

void ClipboardReads::offers(Kind kind, Offered answered) {
  gtk_clipboard_request_targets(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, GdkAtom* targets, gint count, gpointer data) {
        auto* read = static_cast<Read*>(data);
        ClipboardReads& reads = *read->owner;
        const Kind kind = read->kind;
        auto answered = taken(read, &Read::offered);
        if (!targets) {
          if (auto why = reads.refusal()) return answered(Error{std::move(*why)});
          return answered(false);
        }
        switch (kind) {
          case Kind::text:
            return answered(bool(gtk_targets_include_text(targets, count)));
          case Kind::files:
            return answered(bool(gtk_targets_include_uri(targets, count)));
          case Kind::image:
            return answered(bool(gtk_targets_include_image(targets, count, FALSE)));
        }
      },
      hold(Read::of(&Read::offered, std::move(answered), kind)));
}

}  // namespace korvel::app::gtk_desktop
