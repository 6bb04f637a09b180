#include "desktop/shell/runtime.hpp"

#include <algorithm>
#include <thread>

namespace tallyhand {
namespace {

std::size_t or_default(std::size_t wanted, std::size_t fallback) { return wanted != 0 ? wanted : fallback; }

std::size_t processors() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

}  // namespace

// Workers only match, read arguments and run short work under locks: one per processor. The
// blocking pool waits on disks and networks, so it is larger.
Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(or_default(workers, processors())), blocking_(or_default(blocking_threads, 4 * processors())) {}

Runtime::~Runtime() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

}  // namespace tallyhand
