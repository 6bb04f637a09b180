// Where every unrecoverable error goes first, caught or not. An unrecoverable error is an
// exception that abandons work by unwinding it (a broken invariant; expected failures are
// error codes and never unwind). Code that catches one (a command answering "internal", a
// background thread or task that ends) passes it here before it goes on; the program installs
// the crash log as the observer (desktop/app/crash_log.hpp), so each such error leaves its line.
#pragma once

#include <exception>

namespace tallyhand {

// Called with the caught exception; must not throw.
using UnrecoverableObserver = void (*)(std::exception_ptr error) noexcept;

// Sets the observer (none: errors are only caught). Not synchronised: set once at start-up.
void set_unrecoverable_observer(UnrecoverableObserver observer) noexcept;

// Hands a caught unrecoverable error to the observer, when one is set.
void pass_unrecoverable(std::exception_ptr error) noexcept;

}  // namespace tallyhand
