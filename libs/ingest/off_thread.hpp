// Work that blocks (reading a document, a request to the hosted model) run on a thread of its
// own while the awaiting task's runtime goes on serving its other work (the state reporter).
// The task resumes on its own executor; nothing comes back when the work ended by an exception.
// The runtime counts the work as pending until the task has resumed, so that it never ends (and
// is never destroyed) under a thread that is still running.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <exception>
#include <functional>
#include <optional>
#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tallyhand::ingest {

template <typename T>
boost::asio::awaitable<std::optional<T>> on_own_thread(std::function<T()> work) {
  namespace asio = boost::asio;
  const auto executor = co_await asio::this_coro::executor;
  auto initiate = [executor](auto handler, std::function<T()> body) {
    auto pending = asio::make_work_guard(executor);
    std::thread([executor, pending = std::move(pending), handler = std::move(handler), body = std::move(body)]() mutable {
      std::optional<T> out;
      try {
        out.emplace(body());
      } catch (const std::exception&) {
        out.reset();
      }
      asio::post(executor, [handler = std::move(handler), out = std::move(out)]() mutable {
        std::move(handler)(std::move(out));
      });
      pending.reset();
    }).detach();
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
      std::move(initiate), asio::use_awaitable, std::move(work));
}

}  // namespace tallyhand::ingest
