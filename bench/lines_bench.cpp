// Stored report lines and matching: reading a 100 MiB lines blob with the blob reader, next to
// nlohmann parsing the same text into a JSON tree (the reader must be much faster, and it also
// builds the lines and checks every value); the memory the reader needs per line; and matching
// 1,000,000 lines against catalogues of 2,000, 20,000 and 200,000 tracks (the cost per line
// must not grow with the catalogue).
//
// Memory: the peak resident size (VmHWM) is reset before each read (/proc/self/clear_refs) and
// read after it; what it rose above the resident size before the read, divided by the lines,
// is "peak_bytes_per_line": the padded copy of the text, simdjson's index of it and the lines
// themselves. "result_bytes_per_line" is what the lines hold once read (the `Line` values and
// the texts too long to sit inside them; the list's room reserved beyond its lines is never
// touched, so it takes no memory).
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include <malloc.h>

#include <cstdio>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "crypto/key.hpp"
#include "lines/lines_blob.hpp"
#include "lines/lines_cache.hpp"
#include "lines/report_lines.hpp"
#include "store/blob.hpp"
#include "lines/matching.hpp"
#include "periods/track_index.hpp"
#include "reports/line_keys.hpp"

namespace {

using tallyhand::base::Decimal;
using tallyhand::reports::Line;

constexpr std::size_t kBlobBytes = std::size_t{100} << 20;

const char* const kStores[] = {"Spotify", "Apple Music", "Deezer", "YouTube Music", "Amazon", "Qobuz"};
const char* const kCountries[] = {"FR", "BE", "CH", "CA", "DE", "US"};

std::string isrc_of(std::size_t i) { return fmt::format("FRZ03{:07}", i); }

// The texts of the generated lines, held for the whole run.
tallyhand::reports::Text text(std::string_view characters) {
  static tallyhand::reports::TextPool pool;
  return pool.intern(characters);
}

// A typical line of a streaming report: codes, titles, a store, a country, amounts.
Line report_line(std::size_t i) {
  Line line;
  line.row_no = static_cast<std::uint32_t>(i + 2);
  line.sale_month = {2026, static_cast<std::uint8_t>(1 + i % 12)};
  line.isrc = text(isrc_of(i % 100'000));
  line.upc = text(fmt::format("3760{:09}", i % 10'000));
  line.track_title = text(fmt::format("Titre numéro {} (version radio)", i % 5'000));
  line.track_artist = text(fmt::format("Artiste {}", i % 800));
  line.release_title = text(fmt::format("Album {}", i % 2'000));
  line.release_artist = line.track_artist;
  line.catalogue_no = text(fmt::format("CAT-{:04}", i % 2'000));
  line.label = text("Disques Azur");
  line.sales_type = text("Stream - Premium");
  line.store_raw = text(kStores[i % 6]);
  line.store = text(kStores[i % 6]);
  line.territory_raw = text(kCountries[i % 6]);
  line.country = text(kCountries[i % 6]);
  line.territory = i % 6 == 0 ? tallyhand::terms::Territory::home : tallyhand::terms::Territory::export_;
  line.channel = tallyhand::terms::Channel::streaming;
  line.usage = tallyhand::terms::Usage::subscription;
  line.quantity = Decimal::from_int(static_cast<std::int64_t>(1 + i % 977));
  line.net = *Decimal::from_parts(i % 100'000, 4, false);
  line.gross = *Decimal::from_parts(i % 120'000, 4, false);
  line.currency = text("EUR");
  return line;
}

struct Blob {
  std::string text;
  std::size_t lines = 0;
};

const Blob& blob() {
  static const Blob made = [] {
    std::vector<Line> lines;
    std::size_t bytes = 0;
    while (bytes < kBlobBytes) {
      lines.push_back(report_line(lines.size()));
      bytes += tallyhand::lines::write_lines(std::span(&lines.back(), 1))->size() - 1;
    }
    return Blob{*tallyhand::lines::write_lines(lines), lines.size()};
  }();
  return made;
}

using tallyhand::bench::reset_peak_resident_size;
using tallyhand::bench::status_kib;

// The lines themselves and the pool of their texts.
std::size_t result_bytes(const tallyhand::lines::LineList& lines) {
  return lines.size() * sizeof(Line) + lines.texts().memory_bytes();
}

void BM_ReadLinesBlob(benchmark::State& state) {
  const Blob& input = blob();
  double peak_per_line = 0;
  double result_per_line = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const long before = status_kib("VmRSS:");
    reset_peak_resident_size();
    auto lines = tallyhand::lines::read_line(input.text);
    const long peak = status_kib("VmHWM:");
    if (!lines || lines->size() != input.lines) {
      state.SkipWithError("the blob did not read back");
      return;
    }
    peak_per_line = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(input.lines);
    result_per_line = static_cast<double>(result_bytes(*lines)) / static_cast<double>(input.lines);
    benchmark::DoNotOptimize(lines->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.lines));
  state.counters["lines"] = static_cast<double>(input.lines);
  state.counters["peak_bytes_per_line"] = peak_per_line;
  state.counters["result_bytes_per_line"] = result_per_line;
  state.counters["text_bytes_per_line"] = static_cast<double>(input.text.size()) / static_cast<double>(input.lines);
}
BENCHMARK(BM_ReadLinesBlob)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_NlohmannParseLinesBlob(benchmark::State& state) {
  const Blob& input = blob();
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(input.text);
    benchmark::DoNotOptimize(tree.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.lines));
}
BENCHMARK(BM_NlohmannParseLinesBlob)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteLinesBlob(benchmark::State& state) {
  const Blob& input = blob();
  static const tallyhand::lines::LineList lines = *tallyhand::lines::read_line(input.text);
  for (auto _ : state) {
    auto text = tallyhand::lines::write_lines(lines);
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.lines));
}
BENCHMARK(BM_WriteLinesBlob)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1,000,000 lines against `tracks` tracks with 200 remembered decisions: 70 % of the lines match
// by ISRC, 10 % by UPC and title, 10 % are album lines and 10 % carry an unknown ISRC (both kinds
// compute their key and look up the decisions).
void BM_MatchReportLines(benchmark::State& state) {
  const auto tracks = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kLines = 1'000'000;
  std::vector<tallyhand::periods::TrackCodes> catalogue;
  catalogue.reserve(tracks);
  for (std::size_t t = 0; t < tracks; ++t) {
    catalogue.push_back({fmt::format("t-{:016x}", t * 2654435761u), fmt::format("Titre {}", t), isrc_of(t),
                         {fmt::format("3760{:09}", t)}});
  }
  std::vector<Line> lines;
  lines.reserve(kLines);
  for (std::size_t i = 0; i < kLines; ++i) {
    Line line = report_line(i);
    const std::size_t t = (i * 7919) % tracks;
    switch (i % 10) {
      case 7:  // by UPC and title
        line.isrc = text(isrc_of(tracks + i));
        line.upc = text(catalogue[t].upcs[0]);
        line.track_title = text(catalogue[t].title);
        break;
      case 8:  // a release without codes of its tracks
        line.isrc.reset();
        line.product = tallyhand::reports::ProductLevel::release;
        break;
      case 9: line.isrc = text(isrc_of(tracks + i)); break;  // an unknown recording
      default: line.isrc = text(isrc_of(t));
    }
    lines.push_back(std::move(line));
  }
  tallyhand::periods::AliasDecisions aliases;
  for (std::size_t d = 0; d < 200; ++d) {
    aliases.decisions.push_back({"Disques Azur", tallyhand::reports::line_identity_key(lines[d * 10 + 9]),
                                 std::nullopt, tallyhand::periods::LineDecision::to_tracks({catalogue[d % tracks].id}),
                                 true});
  }
  const auto index = tallyhand::periods::TrackIndex::build(catalogue, aliases);
  for (auto _ : state) {
    const auto matched = tallyhand::lines::match_report_lines("r-1", "Disques Azur", lines, index);
    benchmark::DoNotOptimize(matched.matches().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
  state.counters["tracks"] = static_cast<double>(tracks);
}
BENCHMARK(BM_MatchReportLines)->Arg(2'000)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// The lines blob of N lines in a blob store of its own, for the benchmarks below.
struct StoredBlob {
  std::vector<Line> lines;
  std::string text;  // the JSON text of the first form
  tallyhand::lines::StoredLinesBlobs stored;  // as the import stores them now
};

tallyhand::store::BlobStore& scratch_store() {
  static tallyhand::bench::ScratchFolder folder("tallyhand-lines-bench");
  static std::array<std::uint8_t, 32> key = [] {
    std::array<std::uint8_t, 32> k{};
    k.fill(0x4C);
    return k;
  }();
  static tallyhand::store::BlobStore store =
      *tallyhand::store::open_blob_store(folder.path() / "blobs", tallyhand::crypto::SymmetricKey::copy_of(key));
  return store;
}

const StoredBlob& stored_blob(std::size_t count) {
  static std::map<std::size_t, StoredBlob> made;
  auto [at, inserted] = made.try_emplace(count);
  if (inserted) {
    for (std::size_t i = 0; i < count; ++i) at->second.lines.push_back(report_line(i));
    at->second.text = *tallyhand::lines::write_lines(at->second.lines);
    at->second.stored = *tallyhand::lines::store_report_lines(scratch_store(), at->second.lines);
  }
  return at->second;
}

// BM_LinesOfBlob/N/W: the lines of a report of N lines as stored, the way W:
//   0  read afresh: the compact blobs opened (every tag and the content hash checked) and read
//   1  from the lines cache, copied as a report loader takes them (the cache holds them)
//   2  peer: nlohmann parsing the lines' JSON text into a JSON tree, no blob opened
//   3  the first form read afresh: the JSON text's blob opened and parsed
// Counters "blob_MB" (the JSON text) and "stored_MB" (the compact blobs).
// (the raw libsodium open of the same bytes is BM_RawOpen of blob_bench, by size).
void BM_LinesOfBlob(benchmark::State& state) {
  const StoredBlob& blob = stored_blob(static_cast<std::size_t>(state.range(0)));
  const auto way = state.range(1);
  tallyhand::lines::LinesCache cache(std::uint64_t{4} << 30);
  const std::span<const std::string> ids(blob.stored.ids);
  if (way == 1 && !cache.load(scratch_store(), ids)) state.SkipWithError("the blob does not read");
  static std::map<std::size_t, std::string> json_ids;
  std::string& json_id = json_ids[blob.lines.size()];
  if (way == 3 && json_id.empty()) {
    json_id = *tallyhand::store::put_blob(scratch_store(),
                                          std::span(reinterpret_cast<const std::uint8_t*>(blob.text.data()), blob.text.size()));
  }
  for (auto _ : state) {
    if (way == 0) {
      tallyhand::lines::LineList lines;
      for (const std::string& id : ids) {
        auto bytes = tallyhand::store::read_blob(scratch_store(), id);
        if (!tallyhand::lines::read_lines_into(std::span<const std::uint8_t>(*bytes), lines)) state.SkipWithError("unreadable");
      }
      benchmark::DoNotOptimize(lines.data());
    } else if (way == 3) {
      auto bytes = tallyhand::store::read_blob(scratch_store(), json_id);
      auto lines = tallyhand::lines::read_line(std::span<const std::uint8_t>(*bytes));
      benchmark::DoNotOptimize(lines->data());
    } else if (way == 1) {
      auto shared = cache.load(scratch_store(), ids);
      tallyhand::lines::LineList copy = **shared;
      benchmark::DoNotOptimize(copy.data());
    } else {
      auto tree = nlohmann::json::parse(blob.text);
      benchmark::DoNotOptimize(tree.size());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.text.size()));
  state.counters["blob_MB"] = static_cast<double>(blob.text.size()) / 1e6;
  state.counters["stored_MB"] = static_cast<double>(blob.stored.bytes()) / 1e6;
}
BENCHMARK(BM_LinesOfBlob)
    ->ArgsProduct({{10'000, 100'000, 300'000}, {0, 1, 2, 3}})
    ->ArgNames({"lines", "way"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// BM_StoreLinesBlob/N/W: storing the lines of N lines into fresh files each time,
//   0  as the import stores them now: the compact form, chunk by chunk, in blobs of at most
//      24 MiB (`store_lines`)
//   1  the first form: the JSON text written whole, then hashed and sealed (`put_blob`)
// Counter "peak_MB": what the resident size rose during the call.
void BM_StoreLinesBlob(benchmark::State& state) {
  const StoredBlob& blob = stored_blob(static_cast<std::size_t>(state.range(0)));
  const bool whole = state.range(1) == 1;
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& id : blob.stored.ids) std::filesystem::remove(tallyhand::store::blob_path(scratch_store(), id));
    std::filesystem::remove(tallyhand::store::blob_path(scratch_store(), tallyhand::base::blake3_hex(blob.text)));
    malloc_trim(0);
    const long before = status_kib("VmRSS:");
    reset_peak_resident_size();
    state.ResumeTiming();
    if (whole) {
      auto text = tallyhand::lines::write_lines(blob.lines);
      auto id = tallyhand::store::put_blob(scratch_store(), std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
      benchmark::DoNotOptimize(id->data());
    } else {
      auto stored = tallyhand::lines::store_report_lines(scratch_store(), blob.lines);
      benchmark::DoNotOptimize(stored->ids.data());
    }
    peak = std::max(peak, status_kib("VmHWM:") - before);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.text.size()));
  state.counters["blob_MB"] = static_cast<double>(blob.text.size()) / 1e6;
  state.counters["stored_MB"] = static_cast<double>(blob.stored.bytes()) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_StoreLinesBlob)
    ->ArgsProduct({{10'000, 100'000, 300'000}, {0, 1}})
    ->ArgNames({"lines", "way"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
