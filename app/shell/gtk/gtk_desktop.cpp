/*
 * Puts up dialogs and pop-up menus, offers files on the clipboard and reads the desktop's theme,
 * all through GTK on its one thread. Each dialog, message or file chooser, ends up in one
 * heap-allocated ShownDialog that show() connects and puts on the screen. From there exactly one
 * path may free it: the response handler, which then calls the answer callback, or the closer
 * handed to the caller, which answers nothing. Clipboard lists and menu choices work alike: their
 * data is handed to the toolkit with a function that frees it once the toolkit lets go.
 */
#include "app/shell/gtk/gtk_desktop.h"

#include <gtk/gtk.h>

#include <memory>

namespace korvel::app::gtk_desktop {
namespace {

void on_message_response(GtkDialog*, gint response, gpointer data);
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data);

// A dialog on the screen, the user-interface thread's alone: it goes when the user answers or
// when it is closed, whichever is first.
struct ShownDialog {
  GObject* dialog = nullptr;  // a GtkDialog, or a GtkFileChooserNative when `native`; held
  bool native = false;
  std::function<void(DialogAnswer)> answered;

  ~ShownDialog() {
    // Disconnected before anything is destroyed, so that no signal raised by the dialog's going
    // can call a handler with this half-destroyed object.
    g_signal_handlers_disconnect_by_data(dialog, this);
    if (native) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    } else {
      gtk_widget_destroy(GTK_WIDGET(dialog));
    }
    // The reference held here goes last: the destroy calls above still need the object alive.
    g_object_unref(dialog);
  }
};

// Takes over `shown`, which from here on belongs to the response signal and the closer together.
// The handler is connected before the dialog is shown, so no response can come unheard.
std::function<void()> show(ShownDialog* shown) {
  if (shown->native) {
    g_signal_connect(shown->dialog, "response", G_CALLBACK(&on_file_response), shown);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(shown->dialog));
  } else {
    g_signal_connect(shown->dialog, "response", G_CALLBACK(&on_message_response), shown);
    gtk_widget_show(GTK_WIDGET(shown->dialog));
  }
  // The closer holds a bare pointer. Dropping it uncalled leaves the dialog up and working;
  // calling it after a response would delete `shown` a second time.
  return [shown] { delete shown; };
}

void on_message_response(GtkDialog*, gint response, gpointer data) {
  std::unique_ptr<ShownDialog> shown(static_cast<ShownDialog*>(data));
  DialogAnswer answer;
  // Any other response, the window manager's close included, counts as not confirmed.
  answer.confirmed = response == GTK_RESPONSE_OK;
  // The callback is moved out and the dialog freed before the call, so the answer is given with
  // the dialog already off the screen and the callback may open another one.
  auto answered = std::move(shown->answered);
  shown.reset();
  answered(std::move(answer));
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ShownDialog> shown(static_cast<ShownDialog*>(data));
  DialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Set only on acceptance, so a cancelled dialog leaves `paths` without a value, which differs
    // from an empty list.
    answer.paths.emplace();
    // Read while the chooser still exists: `shown.reset()` below destroys it. The list and each
    // name in it belong to the caller, hence both kinds of free.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      answer.paths->push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    answer.confirmed = true;
  }
  auto answered = std::move(shown->answered);
  shown.reset();
  answered(std::move(answer));
}

std::function<void()> show_message(GtkWindow* parent, const DialogRequest& r,
                                   std::function<void(DialogAnswer)> answered) {
  // An unknown or empty level is shown as information.
  const GtkMessageType type = r.level == "error"     ? GTK_MESSAGE_ERROR
                              : r.level == "warning" ? GTK_MESSAGE_WARNING
                                                     : GTK_MESSAGE_INFO;
  // The text goes through "%s", so a message such as "50% done" is shown as written and not read
  // as a format. No flags are given, so the dialog neither blocks its parent nor is destroyed with
  // it.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags{}, type, GTK_BUTTONS_NONE, "%s",
                                             r.message.c_str());
  if (!r.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
  if (r.cancel_label) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label.value_or("Ok").c_str(), GTK_RESPONSE_OK);
  // Held until it goes, whatever else lets go of it.
  g_object_ref_sink(dialog);
  return show(new ShownDialog{G_OBJECT(dialog), false, std::move(answered)});
}

GtkFileChooserNative* new_file_chooser(GtkWindow* parent, const char* title,
                                       GtkFileChooserAction action) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  return dialog;
}

std::function<void()> show_native(GtkFileChooserNative* dialog,
                                  std::function<void(DialogAnswer)> answered) {
  // No reference is sunk here, unlike for a message: a native chooser is not a widget and starts
  // with no floating reference, so the one from its creation is the one ShownDialog gives back.
  return show(new ShownDialog{G_OBJECT(dialog), true, std::move(answered)});
}

std::function<void()> show_file_dialog(GtkWindow* parent, const DialogRequest& r,
                                       std::function<void(DialogAnswer)> answered) {
  const bool save = r.kind == DialogRequest::Kind::save;
  // Saving wins over `directory`, which counts only for an open request.
  const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      new_file_chooser(parent, r.title.empty() ? nullptr : r.title.c_str(), action);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // A save names one file, so `multiple` is ignored for it.
  gtk_file_chooser_set_select_multiple(chooser, r.multiple && !save);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& [name, extensions] : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const std::string& e : extensions) {
      // An extension "png" becomes the pattern "*.png". A lone "*" is kept as it is, since "*.*"
      // would hide names without a dot.
      gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // Found before the dialog was shown: nothing here looks at the path itself.
  if (r.place.folder) gtk_file_chooser_set_current_folder(chooser, r.place.folder->c_str());
  if (r.place.name) gtk_file_chooser_set_current_name(chooser, r.place.name->c_str());
  if (r.place.file) gtk_file_chooser_set_filename(chooser, r.place.file->c_str());
  return show_native(dialog, std::move(answered));
}

struct UriList {
  std::vector<std::string> uris;
};

// Runs each time a program asks for the files, perhaps long after they were set. The array only
// borrows the strings and must end in a null; the toolkit copies them before this returns.
void fill_uris(GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
  auto* list = static_cast<UriList*>(owner);
  std::vector<gchar*> uris;
  for (std::string& u : list->uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void clear_uris(GtkClipboard*, gpointer owner) {
  delete static_cast<UriList*>(owner);
}

// What one menu item needs when it is activated. The callback is shared by the items of a menu and
// its submenus and lives as long as the last of them.
struct Chosen {
  std::string id;
  std::shared_ptr<std::function<void(const std::string&)>> send;
};

void fill_menu(GtkWidget* menu, const std::vector<PopupEntry>& entries,
               const std::shared_ptr<std::function<void(const std::string&)>>& send) {
  for (const PopupEntry& e : entries) {
    GtkWidget* item = nullptr;
    if (e.separator) {
      item = gtk_separator_menu_item_new();
    } else if (e.checked) {
      item = gtk_check_menu_item_new_with_label(e.text.c_str());
      // Set before "activate" is connected below: changing the state raises that signal itself,
      // and would otherwise report a choice the user never made.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *e.checked);
    } else {
      item = gtk_menu_item_new_with_label(e.text.c_str());
    }
    gtk_widget_set_sensitive(item, e.enabled);
    // An entry with children only opens its submenu; its own id is never sent.
    if (!e.children.empty()) {
      GtkWidget* sub = gtk_menu_new();
      fill_menu(sub, e.children, send);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    } else if (!e.separator) {
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* chosen = static_cast<Chosen*>(data);
            (*chosen->send)(chosen->id);
          }),
          new Chosen{e.id, send},
          [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
}

}  // namespace

std::function<void()> show_dialog(GtkWindow* parent, const DialogRequest& request,
                                  std::function<void(DialogAnswer)> answered) {
  return request.kind == DialogRequest::Kind::message
             ? show_message(parent, request, std::move(answered))
             : show_file_dialog(parent, request, std::move(answered));
}

std::function<void()> show_file_picker(GtkWindow* parent, bool photos,
                                       std::function<void(PickedPaths)> answered) {
  GtkFileChooserNative* dialog = new_file_chooser(parent, photos ? "Choose photos" : "Choose files",
                                                  GTK_FILE_CHOOSER_ACTION_OPEN);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  if (photos) {
    GtkFileFilter* images = gtk_file_filter_new();
    gtk_file_filter_add_mime_type(images, "image/*");
    gtk_file_filter_set_name(images, "Images");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), images);
  }
  return show_native(dialog, [answered = std::move(answered)](DialogAnswer answer) {
    answered(std::move(answer.paths));
  });
}

bool display_keeps_a_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display && gdk_display_get_default_seat(display);
}

void set_clipboard_files(const std::vector<std::string>& paths) {
  auto list = std::make_unique<UriList>();
  for (const std::string& p : paths) {
    if (gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr)) {
      list->uris.push_back(uri);
      g_free(uri);
    }
  }
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(targets, &count);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // On failure neither callback is ever called, so the list stays with the unique_ptr and is freed
  // here.
  if (gtk_clipboard_set_with_data(clipboard, table, static_cast<guint>(count), fill_uris,
                                  clear_uris, list.get())) {
    list.release();  // the clipboard owns it until it is cleared
  }
  gtk_target_table_free(table, count);
  gtk_target_list_unref(targets);
}

std::optional<std::string> theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  // Either sign is enough: the preference, or a theme name such as "Adwaita-dark".
  const bool dark = prefer_dark || (name && g_str_has_suffix(name, "-dark"));
  g_free(name);
  return dark ? "dark" : "light";
}

bool popup_menu(GtkWindow* window, const std::vector<PopupEntry>& entries,
                std::optional<PhysicalPoint> at, std::function<void(const std::string&)> chosen) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return false;  // not on the screen yet
  // Relative to the window. With no point given and no seat or pointer found, it stays at the
  // window's top left corner.
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    rect.x = static_cast<int>(at->x);
    rect.y = static_cast<int>(at->y);
  } else if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk))) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
  }
  GtkWidget* menu = gtk_menu_new();
  fill_menu(menu, entries, std::make_shared<std::function<void(const std::string&)>>(chosen));
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
  // The menu goes when it has closed.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // Destroyed a turn of the loop later, because the toolkit closes the menu
                     // before it activates the chosen item: destroying it at once would free the
                     // item before its id is sent.
                     g_idle_add(
                         [](gpointer m) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(m));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  gtk_widget_show_all(menu);
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         nullptr);
  return true;
}

}  // namespace korvel::app::gtk_desktop
