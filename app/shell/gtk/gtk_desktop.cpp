#include "app/shell/gtk/gtk_desktop.h"

#include <gtk/gtk.h>

#include <memory>

namespace korvel::app::gtk_desktop {
namespace {

DialogAnswer message_dialog(GtkWindow* parent, const DialogRequest& r) {
  const GtkMessageType type = r.level == "error"     ? GTK_MESSAGE_ERROR
                              : r.level == "warning" ? GTK_MESSAGE_WARNING
                                                     : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             r.message.c_str());
  if (!r.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
  if (r.cancel_label) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label.value_or("Ok").c_str(), GTK_RESPONSE_OK);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  DialogAnswer answer;
  answer.confirmed = response == GTK_RESPONSE_OK;
  return answer;
}

DialogAnswer file_dialog(GtkWindow* parent, const DialogRequest& r) {
  const bool save = r.kind == DialogRequest::Kind::save;
  const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      r.title.empty() ? nullptr : r.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, r.multiple && !save);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& [name, extensions] : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const std::string& e : extensions) {
      gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (r.default_path) {
    // A folder opens there; a file name is proposed in its folder.
    if (g_file_test(r.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, r.default_path->c_str());
    } else if (save) {
      gchar* folder = g_path_get_dirname(r.default_path->c_str());
      gchar* name = g_path_get_basename(r.default_path->c_str());
      if (g_file_test(folder, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    } else {
      gtk_file_chooser_set_filename(chooser, r.default_path->c_str());
    }
  }
  DialogAnswer answer;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    answer.paths.emplace();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
      answer.paths->push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    answer.confirmed = true;
  }
  g_object_unref(dialog);
  return answer;
}

struct UriList {
  std::vector<std::string> uris;
};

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
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *e.checked);
    } else {
      item = gtk_menu_item_new_with_label(e.text.c_str());
    }
    gtk_widget_set_sensitive(item, e.enabled);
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

DialogAnswer run_dialog(GtkWindow* parent, const DialogRequest& request) {
  return request.kind == DialogRequest::Kind::message ? message_dialog(parent, request)
                                                      : file_dialog(parent, request);
}

std::optional<std::vector<std::string>> clipboard_files() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar** uris = gtk_clipboard_wait_for_uris(clipboard);
  if (!uris) return std::nullopt;
  std::vector<std::string> out;
  for (gchar** u = uris; *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      out.push_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return out;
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
  if (gtk_clipboard_set_with_data(clipboard, table, static_cast<guint>(count), fill_uris,
                                  clear_uris, list.get())) {
    list.release();  // the clipboard owns it until it is cleared
    gtk_clipboard_store(clipboard);
  }
  gtk_target_table_free(table, count);
  gtk_target_list_unref(targets);
}

std::optional<std::string> clipboard_image_png() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GdkPixbuf* image = gtk_clipboard_wait_for_image(clipboard);
  if (!image) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  std::optional<std::string> out;
  if (gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr)) {
    out.emplace(buffer, size);
    g_free(buffer);
  }
  g_object_unref(image);
  return out;
}

std::optional<std::string> theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const bool dark = prefer_dark || (name && g_str_has_suffix(name, "-dark"));
  g_free(name);
  return dark ? "dark" : "light";
}

bool popup_menu(GtkWindow* window, const std::vector<PopupEntry>& entries,
                std::optional<PhysicalPoint> at, std::function<void(const std::string&)> chosen) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return false;  // not on the screen yet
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
