#include "ingest/document_task.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ai/jobs.hpp"
#include "documents/job_queue.hpp"
#include "documents/pipeline_read.hpp"
#include "documents/suggestions.hpp"
#include "ingest/off_thread.hpp"
#include "mail/thread.hpp"

namespace tallyhand::ingest {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Settled = std::expected<void, documents::PipelineError>;

// Below the mail's threads: the scheduler serves the session loop first when both want the CPU.
constexpr int kNiceness = 10;

std::int64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

void lower_this_threads_priority() {
  // On Linux a thread's niceness is its own (the thread id names it); a refusal leaves it as is.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kNiceness);
}

ai::MailReader mail_reader() {
  return [](std::span<const std::uint8_t> raw) -> std::optional<ai::MailText> {
    // Read without copying the attachments out: only the subject and the text are wanted.
    const mail::MemorySource source(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    auto message = mail::read_message(source, {});
    if (!message) return std::nullopt;
    return ai::MailText{message->classified().subject, message->classified().cut_text};
  };
}

}  // namespace

void DocumentBell::ring() {
  rung_ = true;
  if (waiting_) timer_.cancel();
}

void DocumentBell::close() {
  closed_ = true;
  if (waiting_) timer_.cancel();
}

awaitable<void> DocumentBell::wait(std::chrono::milliseconds longest, StopReceiver& stop) {
  if (rung_ || closed_ || stop.stop_requested()) {
    rung_ = false;
    co_return;
  }
  const auto executor = co_await asio::this_coro::executor;
  const std::uint64_t since = stop.version();
  auto waiting = std::make_shared<bool>(true);
  const std::uint64_t token = stop.on_change(since, [executor, waiting, this] {
    asio::post(executor, [waiting, this] {
      if (*waiting) timer_.cancel();
    });
  });
  waiting_ = true;
  timer_.expires_after(longest);
  boost::system::error_code ignored;
  co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  waiting_ = false;
  *waiting = false;
  stop.forget(token);
  rung_ = false;
}

awaitable<std::expected<std::uint64_t, IngestError>> run_document_jobs(DocumentTaskInputs& inputs) {
  store::WorkspaceDb& db = *inputs.db;
  std::uint64_t claimed = 0;
  while (true) {
    if (inputs.stop != nullptr && inputs.stop->stop_requested()) co_return claimed;
    if (inputs.bell != nullptr && inputs.bell->closed()) co_return claimed;
    const std::int64_t now = inputs.now_ms ? inputs.now_ms() : system_now_ms();
    const bool background = inputs.background_work_allowed ? inputs.background_work_allowed() : true;
    if (!background) co_return claimed;
    const AiContext* ai_context = nullptr;
    if (inputs.ai != nullptr) {
      auto sharing = documents::read_mailbox_sharing(db, inputs.mailbox);
      if (!sharing) co_return std::unexpected(sharing.error());
      if (*sharing) ai_context = inputs.ai;
    }
    // The kinds of the runner's list but the fetch, which the session loop runs.
    std::vector<std::string_view> kinds = documents::runner_job_kinds(true, ai_context != nullptr);
    std::erase(kinds, std::string_view("mail.fetch"));
    auto job = documents::claim_next_job(db, now, inputs.mailbox, kinds);
    if (!job) co_return std::unexpected(job.error());
    if (!*job) co_return claimed;
    ++claimed;
    const documents::Job& claimed_job = **job;
    const DocumentServices& services = *inputs.documents;
    std::function<Settled()> work;
    if (claimed_job.kind == "doc.read") {
      work = [&db, &services, &claimed_job, now] {
        lower_this_threads_priority();
        const documents::PipelineContext context{*services.blobs, *services.identity, services.templates,
                                                 services.recognizer, static_cast<std::uint64_t>(now)};
        return documents::run_pipeline_read(db, context, claimed_job);
      };
    } else {
      work = [&db, &services, &claimed_job, ai_context, now] {
        lower_this_threads_priority();
        const ai::AiJobInputs ai_inputs{*services.blobs, *services.identity, now, &ai_context->ask, mail_reader()};
        return ai::run_ai_document_job(db, ai_inputs, claimed_job);
      };
    }
    // The job's thread has the connection until it ends; this task only waits.
    auto ran = co_await on_own_thread<Settled>(std::move(work));
    if (!ran || !*ran) {
      auto rescheduled = documents::reschedule_job(db, claimed_job.id, claimed_job.attempts, kStoreFailed, now);
      if (!rescheduled) co_return std::unexpected(rescheduled.error());
    }
  }
}

awaitable<void> document_task(DocumentTaskInputs& inputs) {
  while (true) {
    auto ran = co_await run_document_jobs(inputs);
    if (inputs.stop->stop_requested() || inputs.bell->closed()) co_return;
    // A queue that could not be read is looked at again after the interval, as an idle one.
    (void)ran;
    co_await inputs.bell->wait(inputs.poll, *inputs.stop);
  }
}

}  // namespace tallyhand::ingest
