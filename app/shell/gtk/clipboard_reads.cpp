#include "app/shell/gtk/clipboard_reads.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>

#include "app/shell/gtk/selection_guard.h"
#include "core/session_offers.h"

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
  std::string image_type;  // the target an image read asked for, once it has chosen one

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

namespace {

// The image target a read asks for: PNG where it is offered, else the first an image loader of
// the toolkit's takes.
std::optional<std::string> image_target(const GdkAtom* targets, gint count) {
  std::vector<std::string> offered;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(targets[i]);
    if (name) offered.emplace_back(name);
    g_free(name);
  }
  if (std::ranges::find(offered, "image/png") != offered.end()) return "image/png";
  std::vector<std::string> loaded;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* f = formats; f; f = f->next) {
    gchar** types = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat*>(f->data));
    for (gchar** t = types; t && *t; ++t) loaded.emplace_back(*t);
    g_strfreev(types);
  }
  g_slist_free(formats);
  for (const std::string& target : offered) {
    if (std::ranges::find(loaded, target) != loaded.end()) return target;
  }
  return std::nullopt;
}

std::string past_decoded_size() {
  return "the clipboard's image is larger than " +
         std::to_string(session::kMaxClipboardImageDecodedBytes / session::kMiB) +
         " MiB decoded, so it was not read";
}

// The image's bytes as PNG, decoded here rather than by the toolkit so that an image whose
// header says it is larger than its decoded bound is refused before its pixels are made: the
// loader is told a size of nothing, which its modules take as the end of the load.
Result<std::optional<std::string>> as_png(const guchar* bytes, gsize length,
                                          const std::string& type) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(type.c_str(), nullptr);
  if (!loader) return std::optional<std::string>();
  bool too_large = false;
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* self, gint width, gint height, gpointer data) {
                     const auto decoded =
                         std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0)) * 4;
                     if (decoded <= session::kMaxClipboardImageDecodedBytes) return;
                     *static_cast<bool*>(data) = true;
                     gdk_pixbuf_loader_set_size(self, 0, 0);
                   }),
                   &too_large);
  GError* failed = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes, length, &failed)) {
    gdk_pixbuf_loader_close(loader, &failed);
  }
  if (failed) g_error_free(failed);
  GdkPixbuf* image = too_large ? nullptr : gdk_pixbuf_loader_get_pixbuf(loader);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved =
      image && gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(loader);
  if (too_large) return Error{past_decoded_size()};
  if (!saved) return std::optional<std::string>();
  std::optional<std::string> out(std::in_place, buffer, size);
  g_free(buffer);
  return out;
}

}  // namespace

// The targets are asked for first and the image's own bytes then, not the toolkit's image read,
// which decodes whatever size the image says it is.
void ClipboardReads::image_png(Bytes answered) {
  gtk_clipboard_request_targets(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer data) {
        auto* read = static_cast<Read*>(data);
        const auto target = targets ? image_target(targets, count) : std::nullopt;
        if (!target) {
          ClipboardReads& reads = *read->owner;
          return taken(read, &Read::bytes)(nothing<std::string>(reads));
        }
        read->image_type = *target;
        gtk_clipboard_request_contents(
            clipboard, gdk_atom_intern(target->c_str(), FALSE),
            [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
              auto* read = static_cast<Read*>(data);
              ClipboardReads& reads = *read->owner;
              const std::string type = std::move(read->image_type);
              auto answered = taken(read, &Read::bytes);
              const gint length = gtk_selection_data_get_length(selection);
              if (length < 0) return answered(nothing<std::string>(reads));
              answered(as_png(gtk_selection_data_get_data(selection), gsize(length), type));
            },
            read);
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
