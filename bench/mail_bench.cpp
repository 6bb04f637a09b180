// The mailbox worker against a real dovecot on loopback: messages fetched a second (headers
// synced, each message downloaded whole, classified, its raw message and attachment stored as
// blobs and its rows written), one message with a 100 MB attachment stored (time and peak
// memory) beside dovecot serving it, and the memory one idle worker holds.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/bench_support.hpp"
#include "crypto/random.hpp"
#include "documents/folders.hpp"
#include "ingest/header_sync.hpp"
#include "ingest/runner.hpp"
#include "ingest/worker.hpp"
#include "mail/imap.hpp"
#include "platform/memory_keychain.hpp"
#include "tests/fakes/dovecot_server.hpp"
#include "tests/fakes/test_certificates.hpp"
#include "tests/support/message_file.hpp"
#include "workspace/found.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kMessages = 1000;
// Base64 turns every 3 bytes into 4 characters, so each message is over a third larger than this:
// 102,400 bytes become 136,536 characters before line breaks.
constexpr std::size_t kAttachmentBytes = 100 * 1024;
constexpr std::uint64_t kLargeAttachmentBytes = 100'000'000;
const std::string kPassword = "bench-pw";

// One dovecot for the run: "reader" holds 1,000 messages with a 100 KB attachment each, "idle" none.
struct Mailboxes {
  // Members are built in this order and destroyed in reverse. The folder comes first because the
  // server and the workspace live inside it, `server_key` needs `authority`, and `entry` needs
  // `keychain`.
  bench::ScratchFolder scratch{"th-mb"};
  fakes::TestAuthority authority;
  fakes::KeyPairPem server_key = authority.issue({"localhost"}, {"127.0.0.1"});
  std::unique_ptr<fakes::DovecotServer> server;
  platform::MemoryKeychain keychain;
  workspace::KeychainEntry entry = workspace::keychain_entry(workspace::kBundleIdentifier, keychain);
  // Stays empty when the workspace could not be founded, so the benchmarks check it before they
  // use it.
  std::optional<workspace::OpenWorkspace> open;

  // Nothing is thrown or reported from here when dovecot or the workspace fails to start: a port
  // of 0 and an empty `open` are the signs, and each benchmark turns them into a skip.
  Mailboxes() {
    server = std::make_unique<fakes::DovecotServer>(scratch.path() / "d", server_key.certificate, server_key.key,
                                                    std::vector<fakes::DovecotUser>{{"reader", kPassword},
                                                                                    {"idle", kPassword},
                                                                                    {"big", kPassword}},
                                                    60);
    // The file is made and encoded once and shared by all the messages, which differ only in the
    // number in their subject, body and Message-ID.
    std::vector<std::uint8_t> file(kAttachmentBytes);
    (void)crypto::fill_random(file);
    const std::string attachment = test::base64(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), 57);
    for (int n = 1; n <= kMessages && server->port() != 0; ++n) {
      // The closing `--b--` is joined straight to the attachment text, so that text has to end
      // with a line break for the boundary to start a line of its own.
      const std::string message =
          "From: Ana <ana@distrib.example>\nTo: label@example.com\nSubject: Contrat " + std::to_string(n) +
          "\nDate: Wed, 12 Mar 2025 12:00:00 +0000\nMessage-ID: <bench-" + std::to_string(n) +
          "@distrib.example>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
          "Content-Type: text/plain\n\nCi-joint le contrat " + std::to_string(n) +
          ".\n--b\nContent-Type: application/pdf; name=\"contrat.pdf\"\nContent-Disposition: attachment; "
          "filename=\"contrat.pdf\"\nContent-Transfer-Encoding: base64\n\n" + attachment + "--b--\n";
      // A refused delivery ends the filling. The mailbox then holds fewer messages, which shows in
      // the "messages" counter.
      if (!server->deliver("reader", message)) break;
    }
    auto founded = workspace::found_workspace(scratch.path() / "ws", entry);
    if (founded) open.emplace(std::move(founded->workspace));
    // A worker is handed no password in its input, so the one for "mbx-idle" is put in the vault.
    // The other two mailboxes get theirs through `settings()`.
    const std::vector<std::uint8_t> secret(kPassword.begin(), kPassword.end());
    (void)workspace::vault_put_secret(scratch.path() / "ws", entry, "mailbox/mbx-idle", secret);
  }

  // The size of the one message of "big", a 100 MB attachment, delivered on the first call
  // (0 when that failed).
  std::uint64_t large_message() {
    // A size of 0 also means "not delivered yet": a failed delivery is tried again on the next
    // call, and a successful one is never repeated. "big" therefore keeps a single message, which
    // both benchmarks that use it count on.
    if (large_size == 0 && server->port() != 0) {
      test::MessageFile file(scratch.path() / "large.eml", 1);
      file.attach("ventes.csv", kLargeAttachmentBytes, test::random_bytes(7));
      const auto path = file.close();
      // This is the size of the whole message, headers and base64 included, not of the attachment:
      // 100,000,000 bytes encode to 133,333,336 characters before line breaks. The byte rates are
      // computed from it.
      if (server->deliver_file("big", path)) large_size = std::filesystem::file_size(path);
      std::filesystem::remove(path);
    }
    return large_size;
  }
  std::uint64_t large_size = 0;

  mail::ImapSettings settings(const std::string& user) const {
    mail::ImapSettings out;
    // The name must be one that `server_key` was issued for, and `options()` trusts the authority
    // that issued it.
    out.host = "localhost";
    out.port = server->port();
    out.username = user;
    out.secret = base::Secret::copy_of(std::string_view(kPassword));
    return out;
  }
  mail::ImapOptions options() const {
    mail::ImapOptions out;
    out.trust.pem = authority.certificate_pem();
    return out;
  }
};

Mailboxes& mailboxes() {
  // Built on the first call, so dovecot starts and the mailbox is filled only when a benchmark
  // asks for it, and all of them then share the result.
  static Mailboxes shared;
  return shared;
}

// Over one connection: the folder's headers synced, then every fetch job of the mailbox run;
// answers how many jobs were claimed.
std::uint64_t fetch_all(store::WorkspaceDb& db, const ingest::DocumentServices& services,
                        const mail::ImapSettings& settings, const mail::ImapOptions& options, const std::string& mailbox) {
  std::uint64_t fetched = 0;
  asio::io_context io(1);
  // `sender` is not used again but has to live until `io.run()` returns, because dropping a sender
  // closes its signal and the runner holds the receiver.
  auto [sender, receiver] = ingest::make_stop_signal();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto connected = co_await mail::imap_connect(settings, options);
        if (!connected) co_return;
        // Passes repeat until one answers true. A failed pass also ends the loop, and the jobs are
        // then run on whatever the earlier passes left.
        while (true) {
          auto synced = co_await ingest::sync_folder_headers(db, *connected, mailbox, "INBOX", 500, false);
          if (!synced || *synced) break;
        }
        ingest::RunnerInputs runner{&db, &*connected, mailbox, &services, &receiver, {}};
        // A failed run adds nothing to the count, and the connection is still logged out.
        auto ran = co_await ingest::fetch_message_job(runner);
        if (ran) fetched += *ran;
        (void)co_await mail::imap_logout(std::move(*connected));
      },
      asio::detached);
  // Blocks until the coroutine has ended, which is what makes its captures by reference valid. The
  // coroutine is detached and returns nothing, so the count comes back through `fetched`; it stays
  // 0 when the connection failed.
  io.run();
  return fetched;
}

// The rows of the last run go (and the blob files named by `blobs`' rows, when given), so that
// the next run fetches and writes again.
void forget_fetched(store::WorkspaceDb& db, const std::string& mailbox, const store::BlobStore* blobs = nullptr) {
  // The file names are read before the rows that hold them are deleted. Without `blobs` the loop
  // below never steps, so the files and the `local_blob` rows stay. No statement filters on
  // `mailbox`: the rows of all mailboxes go.
  for (const char* sql : {"SELECT raw_blob FROM local_message WHERE raw_blob IS NOT NULL",
                          "SELECT blob FROM local_attachment WHERE blob IS NOT NULL"}) {
    auto statement = db.prepare(sql);
    while (blobs != nullptr && statement) {
      auto row = statement->step();
      if (!row || !*row) break;
      std::filesystem::remove(store::blob_path(*blobs, statement->column_text(0)));
    }
  }
  (void)db.execute("DELETE FROM local_message; DELETE FROM local_attachment; DELETE FROM local_job; "
                   "DELETE FROM local_folder; DELETE FROM local_search;");
  // Goes together with the files, so that no row is left naming a blob just removed.
  if (blobs != nullptr) (void)db.execute("DELETE FROM local_blob;");
  // `local_folder` was emptied above, so the INBOX that `fetch_all` syncs is entered again, this
  // time for `mailbox`.
  const std::vector<documents::ListedFolder> inbox = {{"INBOX", "INBOX", true, documents::FolderRole::inbox}};
  (void)documents::save_folders(db, mailbox, inbox);
}

void BM_MailFetchFromDovecot(benchmark::State& state) {
  Mailboxes& m = mailboxes();
  if (m.server->port() == 0 || !m.open) {
    state.SkipWithError("dovecot did not start (scripts/setup installs dovecot-imapd)");
    return;
  }
  store::WorkspaceDb& db = m.open->database;
  const store::DeviceIdentity identity = workspace::device_identity(*m.open);
  // Holds the addresses of the blob store and of `identity`, so both must outlive every
  // `fetch_all` call below.
  ingest::DocumentServices services{&m.open->blobs, &identity, {}, nullptr, 0};
  std::uint64_t fetched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    forget_fetched(db, "mbx-reader");
    state.ResumeTiming();
    fetched += fetch_all(db, services, m.settings("reader"), m.options(), "mbx-reader");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(fetched));
  // Jobs per iteration, while the items above are the total: three full runs give 3,000 items and
  // 1,000 here.
  state.counters["messages"] = static_cast<double>(fetched) / static_cast<double>(state.iterations());
}
// Real time, because much of the work is waiting for dovecot, which the CPU time of this thread
// would not show.
BENCHMARK(BM_MailFetchFromDovecot)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One message with a 100 MB attachment stored: the header sync, the message streamed to the
// spool, classified, its raw message and file written as blobs, its rows; the time and the peak
// of the process's resident size over what it was before.
void BM_StoreLargeAttachment(benchmark::State& state) {
  Mailboxes& m = mailboxes();
  // Called before the loop, so making and delivering the message is not timed.
  const std::uint64_t size = m.open ? m.large_message() : 0;
  if (size == 0) {
    state.SkipWithError("dovecot did not start (scripts/setup installs dovecot-imapd)");
    return;
  }
  store::WorkspaceDb& db = m.open->database;
  const store::DeviceIdentity identity = workspace::device_identity(*m.open);
  ingest::DocumentServices services{&m.open->blobs, &identity, {}, nullptr, 0};
  long peak = 0;
  std::uint64_t fetched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    forget_fetched(db, "mbx-big", &m.open->blobs);
    // Lowers the peak left by earlier work, the making of the message included; otherwise `VmHWM`
    // could report that instead of this fetch.
    bench::reset_peak_resident_size();
    const long before = bench::status_kib("VmRSS:");
    state.ResumeTiming();
    fetched += fetch_all(db, services, m.settings("big"), m.options(), "mbx-big");
    // The highest rise of all the iterations is kept, in KiB.
    peak = std::max(peak, bench::status_kib("VmHWM:") - before);
  }
  // One job is expected per iteration, so three iterations must give exactly 3.
  if (fetched != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("the message was not fetched");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_over_rss_kib"] = static_cast<double>(peak);
}
BENCHMARK(BM_StoreLargeAttachment)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Counts the message's bytes and keeps none.
class CountingSink final : public mail::LiteralSink {
 public:
  bool begin(std::string_view, std::uint64_t) override { return true; }
  void write(std::string_view bytes) override { count += bytes.size(); }
  void end() override {}
  std::uint64_t count = 0;
};

// The peer: dovecot serving the same message to a client that only counts its bytes.
void BM_DovecotServesLargeMessage(benchmark::State& state) {
  Mailboxes& m = mailboxes();
  const std::uint64_t size = m.open ? m.large_message() : 0;
  if (size == 0) {
    state.SkipWithError("dovecot did not start (scripts/setup installs dovecot-imapd)");
    return;
  }
  for (auto _ : state) {
    // A new sink for each iteration, so the count starts at 0. A failed connection, examine or
    // fetch is not handled inside the coroutine: it leaves the count short, and the comparison
    // after `io.run()` reports it.
    CountingSink sink;
    asio::io_context io(1);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto connected = co_await mail::imap_connect(m.settings("big"), m.options());
          if (!connected) co_return;
          // EXAMINE opens the folder read-only, so repeated runs leave the message's flags as they
          // were. UID 1 is the one message delivered to "big".
          if (auto examined = co_await connected->session->examine("INBOX"); examined) {
            (void)co_await connected->session->uid_fetch_streamed(1, sink, std::chrono::minutes(3));
          }
          (void)co_await mail::imap_logout(std::move(*connected));
        },
        asio::detached);
    io.run();
    if (sink.count != size) state.SkipWithError("the message did not arrive whole");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DovecotServesLargeMessage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The resident memory a worker adds once it idles in IDLE on an empty mailbox: ten workers started
// together, the growth of the process's resident size divided by ten.
void BM_IdleWorkerMemory(benchmark::State& state) {
  constexpr int kWorkers = 10;
  Mailboxes& m = mailboxes();
  if (m.server->port() == 0 || !m.open) {
    state.SkipWithError("dovecot did not start (scripts/setup installs dovecot-imapd)");
    return;
  }
  double per_worker_kib = 0;
  for (auto _ : state) {
    // The workspaces are opened before the baseline is read, so the cost of opening them is not
    // part of the figure. Returning from here is also simple, as no thread runs yet.
    std::vector<std::optional<workspace::OpenWorkspace>> handles;
    for (int w = 0; w < kWorkers; ++w) {
      auto handle = workspace::load_workspace(m.scratch.path() / "ws", m.entry);
      if (!handle) {
        state.SkipWithError("the workspace did not open");
        return;
      }
      handles.emplace_back(std::move(*handle));
    }
    ::malloc_trim(0);
    const long before = bench::status_kib("VmRSS:");
    // The workers' callbacks use these three by reference, so every thread has to be joined before
    // the iteration ends.
    std::mutex mutex;
    std::condition_variable changed;
    int idle = 0;
    std::vector<ingest::StopSender> senders;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      auto [sender, receiver] = ingest::make_stop_signal();
      senders.push_back(std::move(sender));
      ingest::WorkerInput input{"mbx-idle", "localhost", m.server->port(), "idle", "imap", m.scratch.path() / "ws",
                                std::move(*handles[static_cast<std::size_t>(w)]),
                                mail::SessionStartContext{&m.entry, {}, m.options()}, {}, {}, std::move(receiver), {}, {}, {}};
      // Runs on the worker's thread, hence the lock. Other announcements are ignored.
      input.announce = [&](std::string_view text, std::optional<std::uint64_t>) {
        if (text != "up_to_date") return;
        std::lock_guard lock(mutex);
        ++idle;
        changed.notify_all();
      };
      workers.emplace_back([input = std::move(input)]() mutable { ingest::mail_worker_thread_main(std::move(input)); });
    }
    {
      std::unique_lock lock(mutex);
      // The condition is checked under the mutex before waiting, so workers that were ready
      // earlier are not missed. The wait is bounded at 30 seconds.
      changed.wait_for(lock, 30s, [&] { return idle >= kWorkers; });
    }
    std::this_thread::sleep_for(200ms);
    // Read while the workers are still running: a growth of 20,480 KiB gives 2,048 each. Each
    // iteration overwrites the value, so the counter shows the last one.
    per_worker_kib = static_cast<double>(bench::status_kib("VmRSS:") - before) / kWorkers;
    // Must come before the joins, which would otherwise wait on workers that were never told to
    // stop.
    senders.clear();  // closes every signal
    for (std::thread& worker : workers) worker.join();
  }
  state.counters["idle_worker_rss_kib"] = per_worker_kib;
}
// The time includes the start, the 200 ms pause and the stop of the workers; the memory counter is
// the result to read.
BENCHMARK(BM_IdleWorkerMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tallyhand
