// The window's side of the page's module commands: the GTK open dialog, the system's opener,
// moving and zooming the window, and its full-screen state.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "desktop/app/page_calls.hpp"

namespace tallyhand {

// `window` must outlive the host. Call from the main thread only.
std::unique_ptr<PageHost> make_gtk_page_host(GtkWindow* window);

}  // namespace tallyhand
