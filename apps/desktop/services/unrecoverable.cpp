/*
 * Keeps one atomic function pointer through which caught exceptions reach an observer; a null
 * observer or an empty exception_ptr makes the call do nothing.
 */
#include "desktop/services/unrecoverable.hpp"

#include <atomic>

namespace tallyhand {
namespace {

std::atomic<UnrecoverableObserver> observer{nullptr};

}  // namespace

void set_unrecoverable_observer(UnrecoverableObserver next) noexcept { observer.store(next); }

void pass_unrecoverable(std::exception_ptr error) noexcept {
  if (const UnrecoverableObserver current = observer.load(); current != nullptr && error) current(error);
}

}  // namespace tallyhand
