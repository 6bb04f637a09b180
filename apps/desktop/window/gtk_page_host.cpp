/*
 * Carries out the page's requests on the GTK main window: file dialogs, links, dragging,
 * maximizing and the full-screen query. Dialogs are asynchronous: open_dialog returns at once and
 * the callback travels through the "response" signal to on_response, which calls it and frees it.
 * The full-screen answer comes from a flag that window state events keep current.
 */
#include "desktop/window/gtk_page_host.hpp"

#include <gio/gio.h>

#include <string>

namespace tallyhand {

namespace {

class GtkPageHost final : public PageHost {
 public:
  explicit GtkPageHost(GtkWindow* window) : window_(window) {
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  }

  void open_dialog(const OpenDialogRequest& request,
                   std::function<void(std::expected<std::optional<std::string>, std::string>)> done) override {
    const auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, window_, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // A filter is set only when choosing files, and only if extensions are given; otherwise the
    // dialog offers everything.
    if (!request.directory && !request.extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter_name.c_str());
      for (const auto& extension : request.extensions) {
        // Extensions come without their dot: "vmk" becomes "*.vmk".
        const std::string pattern = "*." + extension;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    // Ownership passes to the signal's data pointer until on_response takes it back, because the
    // callback must outlive this call.
    auto* pending = new Pending{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  std::expected<void, std::string> open_link(std::string_view url) override {
    GError* error = nullptr;
    // A string_view need not end in a null character, which the C call requires.
    const std::string link(url);
    if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "the link could not be opened";
      if (error != nullptr) g_error_free(error);
      return std::unexpected(text);
    }
    return {};
  }

  void start_dragging() override {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    // A window not yet realized has no GdkWindow, and a display may have no pointer; the drag is
    // then skipped.
    if (surface == nullptr || pointer == nullptr) return;
    gint x = 0, y = 0;
    // The drag needs root-window coordinates, which is what this call gives; button 1 is the one
    // taken as held.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
  }

  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
  }

  bool is_fullscreen() override { return fullscreen_; }

 private:
  struct Pending {
    std::function<void(std::expected<std::optional<std::string>, std::string>)> done;
  };

  // Called from GTK's C code, which an exception must not unwind through; with noexcept one thrown
  // by the callback ends the program.
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // Stays empty when the dialog is cancelled or closed, so the callback receives a success
    // without a path, not an error.
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = path;
        g_free(path);
      }
    }
    pending->done(std::move(chosen));
    // Drops the reference held since gtk_file_chooser_native_new, after the path has been read
    // from the dialog.
    g_object_unref(dialog);
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
    static_cast<GtkPageHost*>(data)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // FALSE lets the event go on to the other handlers.
    return FALSE;
  }

  GtkWindow* window_;
  bool fullscreen_ = false;
};

}  // namespace

std::unique_ptr<PageHost> make_gtk_page_host(GtkWindow* window) { return std::make_unique<GtkPageHost>(window); }

}  // namespace tallyhand
