// The desktop program: its entry and its one-time set-up around the GTK window and WebKit web
// view that show the page.
#pragma once

namespace tallyhand {

// Runs the program until the user quits; the process's exit status. 1 when the application
// cannot be built (no display, for one), 101 when the application context cannot be built. A
// second launch hands over to the running instance, which brings its window forward, and ends
// with 0.
int program_main(int argc, char** argv);

}  // namespace tallyhand
