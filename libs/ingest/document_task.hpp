// The document task of a mailbox worker: it runs beside the session loop on the worker's runtime
// and does the slow work of the mailbox's jobs, so that the session loop goes on fetching and
// idling meanwhile (a new message is stored while an attachment is being read).
//
// | kind                                   | claimable when                                       |
// |----------------------------------------|------------------------------------------------------|
// | "doc.read" (any mailbox's)             | background work is allowed                           |
// | "ai.classify", "ai.contract",          | the task has an AI context, background work is       |
// | "ai.invoice", "ai.request" (this       | allowed and the mailbox's consent reads true before  |
// |  mailbox's documents and messages)     | the claim                                            |
//
// It claims one job at a time, best first, and runs it on a thread of its own at a lower
// scheduling priority than the mail (nice +10), on a database connection and blob store of its
// own. A job's failure is that job's outcome: a failure of the store while the job ran, or a job
// that ended abnormally, reschedules it ("store", dead after its attempts), and the task goes on;
// a queue it cannot read is looked at again after the poll interval. When nothing is claimable it
// waits for the bell (rung by the fetch when it stored a message), the poll interval (a job's
// back-off ending) or the stop signal. It ends when the stop is asked for or the bell is closed
// (the worker's loop ended), never while a job's thread is running.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ingest/error.hpp"
#include "ingest/runner.hpp"
#include "ingest/stop_signal.hpp"
#include "store/db.hpp"

namespace tallyhand::ingest {

// Wakes the document task: rung when there may be new work, closed when the task must end. Used
// on the worker's runtime thread only.
class DocumentBell {
 public:
  explicit DocumentBell(const boost::asio::any_io_executor& executor) : timer_(executor) {}

  void ring();
  void close();
  bool closed() const noexcept { return closed_; }
  // Returns at a ring (one rung before the wait counts), the close, a change of the stop signal
  // or when `longest` has passed.
  boost::asio::awaitable<void> wait(std::chrono::milliseconds longest, StopReceiver& stop);

 private:
  boost::asio::steady_timer timer_;
  bool rung_ = false;
  bool closed_ = false;
  bool waiting_ = false;
};

struct DocumentTaskInputs {
  store::WorkspaceDb* db = nullptr;  // the task's own connection
  std::string mailbox;
  const DocumentServices* documents = nullptr;  // on the task's own blob store
  const AiContext* ai = nullptr;
  std::function<bool()> background_work_allowed;
  StopReceiver* stop = nullptr;
  DocumentBell* bell = nullptr;
  std::function<std::int64_t()> now_ms;  // the wall clock; the system's when empty
  std::chrono::milliseconds poll{30'000};
};

// Runs the claimable jobs one after the other until none is left or a stop is asked for;
// answers how many were claimed, or the failure to read the queue.
boost::asio::awaitable<std::expected<std::uint64_t, IngestError>> run_document_jobs(DocumentTaskInputs& inputs);

// The task: run_document_jobs, then a wait on the bell, until a stop or the bell's close.
boost::asio::awaitable<void> document_task(DocumentTaskInputs& inputs);

}  // namespace tallyhand::ingest
