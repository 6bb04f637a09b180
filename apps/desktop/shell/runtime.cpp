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

boost::asio::thread_pool& Runtime::Pool::get() {
  std::lock_guard lock(mutex);
  if (!pool) pool.emplace(threads);
  return *pool;
}

boost::asio::thread_pool* Runtime::Pool::if_started() {
  std::lock_guard lock(mutex);
  return pool ? &*pool : nullptr;
}

boost::asio::thread_pool& Runtime::workers() { return workers_.get(); }
boost::asio::thread_pool& Runtime::blocking() { return blocking_.get(); }

Runtime::~Runtime() {
  // A pool never asked for is not started to be stopped; one first asked for by a task that was
  // still running here is stopped and joined by its own destructor.
  boost::asio::thread_pool* workers = workers_.if_started();
  boost::asio::thread_pool* blocking = blocking_.if_started();
  if (workers != nullptr) workers->stop();
  if (blocking != nullptr) blocking->stop();
  if (workers != nullptr) workers->join();
  if (blocking != nullptr) blocking->join();
}

}  // namespace tallyhand
