// The shell's asynchronous runtime: a pool of worker threads on which every command call runs
// as one detached task, and a separate pool for blocking work (database, files, keychain,
// network requests made without the runtime), so that slow commands never hold a worker. Each
// pool starts its threads when it is first asked for, so that a process that runs one command
// (the development command's `invoke`) starts only the threads that command uses.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tallyhand {

class Runtime {
 public:
  // Thread counts; 0 picks a default from the number of processors.
  explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = 0);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops both pools and joins their threads: queued tasks are dropped unanswered, running ones
  // are waited for.
  ~Runtime();

  // The pools, started on the first call (safe from any thread).
  boost::asio::thread_pool& workers();
  boost::asio::thread_pool& blocking();

 private:
  struct Pool {
    explicit Pool(std::size_t threads) : threads(threads) {}
    // The pool, started now when it has not been yet.
    boost::asio::thread_pool& get();
    // The pool when it has been started.
    boost::asio::thread_pool* if_started();

    const std::size_t threads;
    std::mutex mutex;
    std::optional<boost::asio::thread_pool> pool;
  };

  Pool workers_;
  Pool blocking_;
};

// Runs `work` on the blocking pool and resumes the awaiting task on its own executor with the
// result, holding no worker thread meanwhile. Nothing when the work could not be joined: it
// ended by an exception on the pool thread (or the runtime dropped it).
template <typename Work>
auto run_blocking(boost::asio::thread_pool& pool, Work work)
    -> boost::asio::awaitable<std::optional<std::invoke_result_t<Work&>>> {
  using Result = std::optional<std::invoke_result_t<Work&>>;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result)>(
      [&pool](auto handler, Work work) {
        auto home = boost::asio::get_associated_executor(handler);
        boost::asio::post(pool, [handler = std::move(handler), work = std::move(work), home]() mutable {
          Result result;
          try {
            result.emplace(work());
          } catch (...) {
            result.reset();
          }
          boost::asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      boost::asio::use_awaitable, std::move(work));
}

}  // namespace tallyhand
