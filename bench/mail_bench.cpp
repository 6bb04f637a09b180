// The mailbox worker against a real dovecot on loopback: messages fetched a second (headers
// synced, each message downloaded whole, classified, its raw message and attachment stored as
// blobs and its rows written), and the memory one idle worker holds.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <malloc.h>

#include <chrono>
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
#include "workspace/found.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kMessages = 1000;
constexpr std::size_t kAttachmentBytes = 100 * 1024;
const std::string kPassword = "bench-pw";

std::string base64_lines(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    if ((i / 3 + 1) % 19 == 0) out += '\n';
  }
  return out;
}

// One dovecot for the run: "reader" holds 1,000 messages with a 100 KB attachment each, "idle" none.
struct Mailboxes {
  bench::ScratchFolder scratch{"th-mb"};
  fakes::TestAuthority authority;
  fakes::KeyPairPem server_key = authority.issue({"localhost"}, {"127.0.0.1"});
  std::unique_ptr<fakes::DovecotServer> server;
  platform::MemoryKeychain keychain;
  workspace::KeychainEntry entry = workspace::keychain_entry(workspace::kBundleIdentifier, keychain);
  std::optional<workspace::OpenWorkspace> open;

  Mailboxes() {
    server = std::make_unique<fakes::DovecotServer>(scratch.path() / "d", server_key.certificate, server_key.key,
                                                    std::vector<fakes::DovecotUser>{{"reader", kPassword},
                                                                                    {"idle", kPassword}},
                                                    60);
    std::vector<std::uint8_t> file(kAttachmentBytes);
    (void)crypto::fill_random(file);
    const std::string attachment = base64_lines(file);
    for (int n = 1; n <= kMessages && server->port() != 0; ++n) {
      const std::string message =
          "From: Ana <ana@distrib.example>\nTo: label@example.com\nSubject: Contrat " + std::to_string(n) +
          "\nDate: Wed, 12 Mar 2025 12:00:00 +0000\nMessage-ID: <bench-" + std::to_string(n) +
          "@distrib.example>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
          "Content-Type: text/plain\n\nCi-joint le contrat " + std::to_string(n) +
          ".\n--b\nContent-Type: application/pdf; name=\"contrat.pdf\"\nContent-Disposition: attachment; "
          "filename=\"contrat.pdf\"\nContent-Transfer-Encoding: base64\n\n" + attachment + "\n--b--\n";
      if (!server->deliver("reader", message)) break;
    }
    auto founded = workspace::found_workspace(scratch.path() / "ws", entry);
    if (founded) open.emplace(std::move(founded->workspace));
    const std::vector<std::uint8_t> secret(kPassword.begin(), kPassword.end());
    (void)workspace::vault_put_secret(scratch.path() / "ws", entry, "mailbox/mbx-idle", secret);
  }

  mail::ImapOptions options() const {
    mail::ImapOptions out;
    out.trust.pem = authority.certificate_pem();
    return out;
  }
};

Mailboxes& mailboxes() {
  static Mailboxes shared;
  return shared;
}

void BM_MailFetchFromDovecot(benchmark::State& state) {
  Mailboxes& m = mailboxes();
  if (m.server->port() == 0 || !m.open) {
    state.SkipWithError("dovecot did not start (scripts/setup installs dovecot-imapd)");
    return;
  }
  store::WorkspaceDb& db = m.open->database;
  const store::DeviceIdentity identity = workspace::device_identity(*m.open);
  ingest::DocumentServices services{&m.open->blobs, &identity, {}, nullptr, 0};
  std::uint64_t fetched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)db.execute("DELETE FROM local_message; DELETE FROM local_attachment; DELETE FROM local_job; "
                     "DELETE FROM local_folder; DELETE FROM local_search;");
    const std::vector<documents::ListedFolder> inbox = {{"INBOX", "INBOX", true, documents::FolderRole::inbox}};
    (void)documents::save_folders(db, "mbx-reader", inbox);
    state.ResumeTiming();
    asio::io_context io(1);
    auto [sender, receiver] = ingest::make_stop_signal();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          mail::ImapSettings settings;
          settings.host = "localhost";
          settings.port = m.server->port();
          settings.username = "reader";
          settings.secret = base::Secret::copy_of(std::string_view(kPassword));
          auto connected = co_await mail::imap_connect(settings, m.options());
          if (!connected) co_return;
          while (true) {
            auto synced = co_await ingest::sync_folder_headers(db, *connected, "mbx-reader", "INBOX", 500, false);
            if (!synced || *synced) break;
          }
          ingest::RunnerInputs runner{&db, &*connected, "mbx-reader", &services, &receiver, {}};
          auto ran = co_await ingest::fetch_message_job(runner);
          if (ran) fetched += *ran;
          (void)co_await mail::imap_logout(std::move(*connected));
        },
        asio::detached);
    io.run();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(fetched));
  state.counters["messages"] = static_cast<double>(fetched) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MailFetchFromDovecot)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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
      changed.wait_for(lock, 30s, [&] { return idle >= kWorkers; });
    }
    std::this_thread::sleep_for(200ms);
    per_worker_kib = static_cast<double>(bench::status_kib("VmRSS:") - before) / kWorkers;
    senders.clear();  // closes every signal
    for (std::thread& worker : workers) worker.join();
  }
  state.counters["idle_worker_rss_kib"] = per_worker_kib;
}
BENCHMARK(BM_IdleWorkerMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tallyhand
