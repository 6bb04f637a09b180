// The sync pass through the loopback relay (HTTPS on 127.0.0.1, the relay checking every request
// signature and batch signature with its own code), with 10,000 ops of one computer:
//   BM_RelayPush  the pass pushing all 10,000 unsent ops: reading them, batching, sealing,
//                 signing, the requests (the relay's pull answer is empty, so every iteration
//                 pushes the same ops again; the relay keeps their first numbers). Counters: ops
//                 a second, and bytes of request body sent per op.
//   BM_RelayPull  a second computer's first pass over the same log: pulling the batches, every
//                 check of each, opening, and applying the 10,000 ops. A fresh second computer
//                 (restored from the first's backup and added to the chain) is made outside the
//                 timing before each iteration.
// Peer: BM_CryptBatch and BM_OpenBatch (sealing and opening alone), BM_ApplyRemoteOps (applying
// alone): the difference is the transport, the hex JSON and the relay.
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "bench_support.hpp"
#include "crypto/phrase.hpp"
#include "crypto/recovery.hpp"
#include "platform/memory_keychain.hpp"
#include "relay/chain_at_relay.hpp"
#include "relay/sync_pass.hpp"
#include "store/commit.hpp"
#include "tests/fakes/relay/fake_relay.hpp"
#include "tests/fakes/test_certificates.hpp"
#include "workspace/backup.hpp"
#include "workspace/found.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/restore.hpp"
#include "workspace/vault_entries.hpp"

namespace {

using namespace tallyhand;

constexpr std::size_t kOps = 10'000;

template <typename T, typename E>
T must(std::expected<T, E> value, const char* what) {
  if (!value) throw std::runtime_error(what);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

class TwoComputers {
 public:
  static TwoComputers& get() {
    static TwoComputers setup;
    return setup;
  }

  workspace::OpenWorkspace& first() { return *first_; }
  fakes::FakeRelay& relay() { return *relay_; }
  const workspace::KeychainEntry& entry() const { return entry_; }

  relay::RelayClient client_of(const workspace::OpenWorkspace& open) {
    return must(relay::new_relay_client(options_, open.workspace_id, open.device_id, open.signing_key), "client");
  }

  // A new computer of the workspace, in the chain, with nothing taken in yet.
  workspace::OpenWorkspace another() {
    const auto folder = scratch_.path() / fmt::format("computer-{}", ++computers_);
    auto open = must(workspace::restore_from_backup(folder, entry_, backup_, words_), "restore");
    auto client = client_of(*first_);
    auto chain = must(relay::found_workspace(*first_, entry_, client), "chain");
    sync::DeviceAdded added{open.device_id, open.signing_key.public_key(), {}, sync::Role::staff};
    std::copy(open.encryption_key.public_key().begin(), open.encryption_key.public_key().end(), added.wrap.begin());
    const auto link = sync::sign_link(chain.state.length + 1, chain.state.head, added, first_->device_id,
                                      first_->signing_key);
    auto added_chain = must(relay::push_new_link(client, chain.links, link, sync::anchor_of(chain.state)), "add");
    // What its welcome would give it: the chain's first link, verified.
    (void)must(relay::keep_position(open.folder, entry_, added_chain), "keep");
    return open;
  }

 private:
  TwoComputers() {
    const auto issued = authority_.issue({}, {"127.0.0.1"});
    relay_ = std::make_unique<fakes::FakeRelay>(fakes::RelayTls{issued.certificate, issued.key});
    auto limits = relay_->limits();
    limits.max_devices = 1'000'000;
    relay_->set_limits(limits);
    std::ofstream(scratch_.path() / "authority.pem") << authority_.certificate_pem();
    options_.base_address = relay_->base_url();
    options_.trust_anchor_file = (scratch_.path() / "authority.pem").string();
    auto founded = must(workspace::found_workspace(scratch_.path() / "first", entry_), "found");
    words_ = crypto::join_phrase_words(crypto::mnemonic_words(founded.phrase));
    first_.emplace(std::move(founded.workspace));
    backup_ = scratch_.path() / "backup" / "backup.vmk";
    std::filesystem::create_directories(backup_.parent_path());
    (void)must(workspace::write_workspace_backup(*first_, backup_, 1'700'000'000), "backup");
    const store::DeviceIdentity me = workspace::device_identity(*first_);
    const store::OpAuthor by{store::OpAuthor::Kind::user, "bench"};
    (void)first_->database.execute("PRAGMA synchronous = OFF;");
    for (std::size_t i = 0; i < kOps; ++i) {
      const store::RowChange change = store::RowChange::put(
          "track", fmt::format("track-{:07}", i),
          {{"identity", {{"title", fmt::format("Title {}", i)}, {"isrc", "FRXXX2400001"}}}});
      (void)must(store::commit_changes(first_->database, me, store::Stream::authored, by, "track.put",
                                       1'700'000'000'000 + i, std::span(&change, 1)),
                 "commit");
    }
    (void)first_->database.execute("PRAGMA synchronous = FULL;");
  }

  bench::ScratchFolder scratch_{"tallyhand-relay-bench"};
  platform::MemoryKeychain keychain_;
  workspace::KeychainEntry entry_ = workspace::keychain_entry(workspace::kBundleIdentifier, keychain_);
  fakes::TestAuthority authority_;
  std::unique_ptr<fakes::FakeRelay> relay_;
  relay::RelayOptions options_;
  std::optional<workspace::OpenWorkspace> first_;
  std::filesystem::path backup_;
  std::string words_;
  int computers_ = 0;
};

std::uint64_t pushed_bytes(const fakes::FakeRelay& relay) {
  std::uint64_t bytes = 0;
  for (const auto& request : relay.requests()) {
    if (request.path == "/push") bytes += request.body.size();
  }
  return bytes;
}

void BM_RelayPush(benchmark::State& state) {
  TwoComputers& setup = TwoComputers::get();
  auto& a = setup.first();
  auto client = setup.client_of(a);
  auto chain = must(relay::found_workspace(a, setup.entry(), client), "chain");
  auto keys = must(workspace::load_keyring(a.folder, setup.entry()), "keys");
  const relay::DeviceContext device{a.signing_key, keys, a.device_id, a.incarnation, a.blobs.dir() / "tmp"};
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup.relay().clear_requests();
    setup.relay().script("/pull", {200, R"({"batches":[]})"});
    state.ResumeTiming();
    auto counts = must(relay::sync_pass(a.database, client, device, chain.state, "authored"), "push");
    if (counts.ops_pushed != kOps) state.SkipWithError("not every op was pushed");
    state.PauseTiming();
    bytes += pushed_bytes(setup.relay());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOps));
  state.counters["bytes_per_op"] = static_cast<double>(bytes) / static_cast<double>(state.iterations() * kOps);
  state.counters["batches"] = static_cast<double>(setup.relay().batches(relay::hex_id(a.workspace_id), "authored").size());
}
BENCHMARK(BM_RelayPush)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_RelayPull(benchmark::State& state) {
  TwoComputers& setup = TwoComputers::get();
  auto& a = setup.first();
  {
    // The first computer's ops at the relay, numbered: one pass that pulls its own batches back.
    auto client = setup.client_of(a);
    auto chain = must(relay::found_workspace(a, setup.entry(), client), "chain");
    auto keys = must(workspace::load_keyring(a.folder, setup.entry()), "keys");
    const relay::DeviceContext device{a.signing_key, keys, a.device_id, a.incarnation, a.blobs.dir() / "tmp"};
    (void)must(relay::sync_pass(a.database, client, device, chain.state, "authored"), "first pass");
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto b = setup.another();
    auto client = setup.client_of(b);
    auto chain = must(relay::found_workspace(b, setup.entry(), client), "chain");
    auto keys = must(workspace::load_keyring(b.folder, setup.entry()), "keys");
    const relay::DeviceContext device{b.signing_key, keys, b.device_id, b.incarnation, b.blobs.dir() / "tmp"};
    state.ResumeTiming();
    auto counts = must(relay::sync_pass(b.database, client, device, chain.state, "authored"), "pull");
    if (counts.ops_received != kOps) state.SkipWithError("not every op was taken in");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOps));
}
BENCHMARK(BM_RelayPull)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
