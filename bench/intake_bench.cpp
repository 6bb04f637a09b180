// The mail intake at real sizes. Refusing binary bytes as a report (1, 10 and 50 MB of random
// bytes through open_table_file), beside the BLAKE3 hash of the same bytes that the intake takes
// of every file anyway. Storing a 100 MB attachment fetched from a real dovecot on loopback
// (header sync, the message streamed to the spool, classified, its raw message and file written
// as blobs, its rows): the time and the process's peak memory over its resident size, beside
// dovecot serving the same message to a client that only counts its bytes.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "base/blake3.hpp"
#include "bench/bench_support.hpp"
#include "documents/folders.hpp"
#include "ingest/header_sync.hpp"
#include "ingest/runner.hpp"
#include "mail/imap.hpp"
#include "platform/memory_keychain.hpp"
#include "reports/file.hpp"
#include "tests/fakes/dovecot_server.hpp"
#include "tests/fakes/test_certificates.hpp"
#include "tests/support/message_file.hpp"
#include "workspace/found.hpp"
#include "workspace/keychain_entry.hpp"

namespace tallyhand {
namespace {

namespace asio = boost::asio;

constexpr std::uint64_t kAttachmentBytes = 100'000'000;
const std::string kPassword = "bench-pw";

std::vector<std::uint8_t> random_file(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  test::random_bytes(size)(bytes);
  return bytes;
}

void BM_RefuseBinaryReport(benchmark::State& state) {
  const auto bytes = random_file(static_cast<std::size_t>(state.range(0)) * 1'000'000);
  bench::reset_peak_resident_size();
  const long before = bench::status_kib("VmRSS:");
  for (auto _ : state) {
    auto tables = reports::open_table_file(bytes);
    if (tables) state.SkipWithError("random bytes read as a table");
    benchmark::DoNotOptimize(tables);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["peak_over_rss_kib"] = static_cast<double>(bench::status_kib("VmHWM:") - before);
}
BENCHMARK(BM_RefuseBinaryReport)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_HashSameBytes(benchmark::State& state) {
  const auto bytes = random_file(static_cast<std::size_t>(state.range(0)) * 1'000'000);
  for (auto _ : state) benchmark::DoNotOptimize(base::blake3_hash(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HashSameBytes)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

// One dovecot holding one message with a 100 MB attachment, and a workspace to store it in.
struct LargeMailbox {
  bench::ScratchFolder scratch{"th-lm"};
  fakes::TestAuthority authority;
  fakes::KeyPairPem server_key = authority.issue({"localhost"}, {"127.0.0.1"});
  std::unique_ptr<fakes::DovecotServer> server;
  platform::MemoryKeychain keychain;
  workspace::KeychainEntry entry = workspace::keychain_entry(workspace::kBundleIdentifier, keychain);
  std::optional<workspace::OpenWorkspace> open;
  std::uint64_t message_size = 0;

  LargeMailbox() {
    server = std::make_unique<fakes::DovecotServer>(scratch.path() / "d", server_key.certificate, server_key.key,
                                                    std::vector<fakes::DovecotUser>{{"big", kPassword}}, 60);
    test::MessageFile file(scratch.path() / "large.eml", 1);
    file.attach("ventes.csv", kAttachmentBytes, test::random_bytes(7));
    const auto path = file.close();
    message_size = std::filesystem::file_size(path);
    if (server->port() == 0 || !server->deliver_file("big", path)) return;
    std::filesystem::remove(path);
    auto founded = workspace::found_workspace(scratch.path() / "ws", entry);
    if (founded) open.emplace(std::move(founded->workspace));
  }

  mail::ImapSettings settings() const {
    mail::ImapSettings out;
    out.host = "localhost";
    out.port = server->port();
    out.username = "big";
    out.secret = base::Secret::copy_of(std::string_view(kPassword));
    return out;
  }
  mail::ImapOptions options() const {
    mail::ImapOptions out;
    out.trust.pem = authority.certificate_pem();
    return out;
  }
};

LargeMailbox& large_mailbox() {
  static LargeMailbox shared;
  return shared;
}

// What the last run stored goes, so that the next one writes its blobs again.
void forget_stored(store::WorkspaceDb& db, const store::BlobStore& blobs) {
  for (const char* sql : {"SELECT raw_blob FROM local_message WHERE raw_blob IS NOT NULL",
                          "SELECT blob FROM local_attachment WHERE blob IS NOT NULL"}) {
    auto statement = db.prepare(sql);
    while (statement) {
      auto row = statement->step();
      if (!row || !*row) break;
      std::filesystem::remove(store::blob_path(blobs, statement->column_text(0)));
    }
  }
  (void)db.execute("DELETE FROM local_message; DELETE FROM local_attachment; DELETE FROM local_job; "
                   "DELETE FROM local_folder; DELETE FROM local_search; DELETE FROM local_blob;");
  const std::vector<documents::ListedFolder> inbox = {{"INBOX", "INBOX", true, documents::FolderRole::inbox}};
  (void)documents::save_folders(db, "mbx-big", inbox);
}

void BM_StoreLargeAttachment(benchmark::State& state) {
  LargeMailbox& m = large_mailbox();
  if (!m.open) {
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
    forget_stored(db, m.open->blobs);
    bench::reset_peak_resident_size();
    const long before = bench::status_kib("VmRSS:");
    state.ResumeTiming();
    asio::io_context io(1);
    auto [sender, receiver] = ingest::make_stop_signal();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto connected = co_await mail::imap_connect(m.settings(), m.options());
          if (!connected) co_return;
          while (true) {
            auto synced = co_await ingest::sync_folder_headers(db, *connected, "mbx-big", "INBOX", 500, false);
            if (!synced || *synced) break;
          }
          ingest::RunnerInputs runner{&db, &*connected, "mbx-big", &services, &receiver, {}};
          auto ran = co_await ingest::fetch_message_job(runner);
          if (ran) fetched += *ran;
          (void)co_await mail::imap_logout(std::move(*connected));
        },
        asio::detached);
    io.run();
    peak = std::max(peak, bench::status_kib("VmHWM:") - before);
  }
  if (fetched != state.iterations()) state.SkipWithError("the message was not fetched each time");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.message_size));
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

void BM_DovecotServesLargeMessage(benchmark::State& state) {
  LargeMailbox& m = large_mailbox();
  if (!m.open) {
    state.SkipWithError("dovecot did not start (scripts/setup installs dovecot-imapd)");
    return;
  }
  for (auto _ : state) {
    CountingSink sink;
    asio::io_context io(1);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto connected = co_await mail::imap_connect(m.settings(), m.options());
          if (!connected) co_return;
          if (auto examined = co_await connected->session->examine("INBOX"); examined) {
            (void)co_await connected->session->uid_fetch_streamed(1, sink, std::chrono::minutes(3));
          }
          (void)co_await mail::imap_logout(std::move(*connected));
        },
        asio::detached);
    io.run();
    if (sink.count != m.message_size) state.SkipWithError("the message did not arrive whole");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.message_size));
}
BENCHMARK(BM_DovecotServesLargeMessage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tallyhand
