#pragma once
// Reports in the built-in example format, as large as a distributor's monthly files, written to
// disk for the tests and benchmarks of large imports: the rows of one report, and the same rows
// cut into pieces of one month each, which import one after the other without any being the
// duplicate of another (each piece reports a month of its own).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

namespace tallyhand::test {

inline constexpr std::string_view kExampleHeader =
    "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";
// The recordings the rows sell, one ISRC each: "FR-Z03-25-00000" to "FR-Z03-25-01999".
inline constexpr int kExampleRecordings = 2000;

inline std::string example_isrc(int recording) { return fmt::format("FR-Z03-25-{:05}", recording); }

// Row `i` of a report in the example format: recording i modulo 2,000, four stores and sales
// types, Belgium or France, net amounts of 0.01 to 500.00 EUR written with a decimal comma;
// about 65 bytes.
inline std::int64_t example_net_cents(std::int64_t i) { return 1 + (i * 7919) % 50'000; }
inline std::string example_row(std::int64_t i, int month) {
  constexpr const char* kStores[] = {"Spotify", "Deezer", "iTunes", "Qobuz"};
  constexpr const char* kTypes[] = {"Stream abonnement", "Stream publicité", "Téléchargement", "Stream abonnement"};
  const std::int64_t net = example_net_cents(i);
  return fmt::format("2025-{:02};{};{};{};{};{};{},{:02};EUR\n", month, example_isrc(static_cast<int>(i % kExampleRecordings)),
                     kStores[i % 4], i % 3 == 0 ? "BE" : "FR", kTypes[i % 4], 1 + i % 40, net / 100, net % 100);
}

struct ExampleFiles {
  std::filesystem::path whole;
  std::vector<std::filesystem::path> pieces;  // each of one month, in order
  std::uint64_t rows = 0;
  std::int64_t net_cents = 0;
};

// A report of about `bytes` bytes in `folder` ("report.csv"), its rows cut into pieces of about
// `piece_bytes` ("month-01.csv", ...): piece k holds the rows of month k of 2025, and the whole
// report the pieces' rows in the same order, under one header line. At most 12 pieces. Files
// already there are written again.
inline ExampleFiles write_example_report(const std::filesystem::path& folder, std::uint64_t bytes,
                                         std::uint64_t piece_bytes) {
  std::filesystem::create_directories(folder);
  ExampleFiles files;
  files.whole = folder / "report.csv";
  std::ofstream whole(files.whole, std::ios::binary);
  whole << kExampleHeader;
  std::uint64_t written = kExampleHeader.size();
  std::ofstream piece;
  std::uint64_t in_piece = piece_bytes;
  int month = 0;
  for (std::int64_t i = 0; written < bytes; ++i) {
    if (in_piece >= piece_bytes && month < 12) {
      ++month;
      files.pieces.push_back(folder / fmt::format("month-{:02}.csv", month));
      piece = std::ofstream(files.pieces.back(), std::ios::binary);
      piece << kExampleHeader;
      in_piece = 0;
    }
    const std::string row = example_row(i, month);
    whole << row;
    piece << row;
    written += row.size();
    in_piece += row.size();
    files.net_cents += example_net_cents(i);
    ++files.rows;
  }
  return files;
}

// A late report of another distributor, "Disques Azur", as the label teaches its format (the
// mapping editor's choices, as JSON text), and the report: 2,000 lines of May 2025 over 200 of
// the example catalogue's tracks.
inline constexpr std::string_view kExampleLateChoices = R"({"distributor":"Disques Azur","header_row":0,
    "columns":{"isrc":1,"line_kind":4,"net":2,"sale_period":0,"sales_type":4},"currency":"EUR",
    "date_format":"year_month","decimal":"comma","net_of_distributor_fee":true,
    "after_distributor_splits":false,"refunds":["Refund"]})";

inline std::filesystem::path write_example_late_report(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "Sales Month;ISRC;Net Revenue (EUR);Currency;Sales Type\n";
  for (int k = 0; k < 2'000; ++k) {
    std::string isrc = example_isrc(k % 200);
    std::erase(isrc, '-');
    out << fmt::format("2025-05;{};{},{:02};EUR;Stream\n", isrc, 1 + k % 20, k % 100);
  }
  return file;
}

}  // namespace tallyhand::test
