// The import of a report larger than the lines of one blob may hold: past 27 MB, a CSV report's
// lines in their first form passed the 200 MiB that one blob may take, and the import refused it.
// Here a 28 MB report in the example format imports, its lines stored in the compact form take
// less than the file itself, and they load back whole; the file goes into two pieces that the
// export puts back together. It makes the 28 MB file in memory, so it
// runs under the label "large" (a few seconds); the larger sizes are measured by
// BM_ImportMegabytes (bench/import_bench.cpp).
#include <cstdint>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "imports/export_csv.hpp"
#include "imports/report_blobs.hpp"
#include "imports/tests/report_import_test_support.hpp"
#include "lines/report_lines.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using nlohmann::json;

// Rows of the example format over six months, 2,000 recordings and four stores, `bytes` of them.
std::string report_of(std::size_t bytes, base::Decimal& total) {
  constexpr const char* kStores[] = {"Spotify", "Deezer", "iTunes", "Qobuz"};
  constexpr const char* kTypes[] = {"Stream abonnement", "Stream publicité", "Téléchargement", "Stream abonnement"};
  std::string text = "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";
  text.reserve(bytes + 200);
  std::int64_t cents = 0;
  for (std::int64_t i = 0; text.size() < bytes; ++i) {
    const std::int64_t net = 1 + (i * 7919) % 50'000;
    cents += net;
    text += fmt::format("2025-{:02};FR-Z03-25-{:05};{};{};{};{};{},{:02};EUR\n", 1 + i % 6, i % 2000, kStores[i % 4],
                        i % 3 == 0 ? "BE" : "FR", kTypes[i % 4], 1 + i % 40, net / 100, net % 100);
  }
  total = base::Decimal::from_cents(cents);
  return text;
}

class LargeImportTest : public testing::ReportImportTest {};

TEST_F(LargeImportTest, AReportPastOneBlobOfLinesImportsAndItsLinesTakeLessThanTheFile) {
  base::Decimal total;
  const std::string file = report_of(28'000'000, total);
  auto outcome = import(request("rep-large", file));
  ASSERT_TRUE(outcome.has_value()) << failure_of(outcome);
  EXPECT_GT(outcome->lines, 400'000u);

  const auto row = read("report", "rep-large");
  ASSERT_TRUE(row.has_value());
  const json group = row->groups.at("import");
  EXPECT_EQ(group["net_total"]["EUR"], total.to_string());
  const auto ids = lines::lines_blob_ids(group);
  ASSERT_TRUE(ids.has_value());
  std::uint64_t stored = 0;
  for (const std::string& id : *ids) {
    auto statement = db().prepare("SELECT size, pinned FROM local_blob WHERE id = ?1");
    ASSERT_TRUE(statement.has_value());
    statement->bind_text(1, id);
    ASSERT_TRUE(statement->step().value_or(false)) << id;
    EXPECT_LE(statement->column_int(0), static_cast<std::int64_t>(lines::kLinesBlobBytes));
    EXPECT_EQ(statement->column_int(1), 1);
    stored += static_cast<std::uint64_t>(statement->column_int(0));
  }
  EXPECT_LE(stored, file.size());
  RecordProperty("stored_bytes", std::to_string(stored));

  // The file in two pieces of at most 24 MiB, which the export puts back together.
  EXPECT_FALSE(group.contains("file_blob"));
  const auto pieces = file_blob_ids(group);
  ASSERT_TRUE(pieces.has_value());
  EXPECT_EQ(pieces->size(), 2u);
  auto exported = report_export_files(db(), blobs(), "rep-large");
  ASSERT_TRUE(exported.has_value() && exported->has_value());
  ASSERT_TRUE((*exported)->file.has_value());
  EXPECT_TRUE(*(*exported)->file == std::vector<std::uint8_t>(file.begin(), file.end()));

  auto loaded = lines::load_report_lines(db(), blobs(), "rep-large");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  ASSERT_EQ(loaded->size(), outcome->lines);
  base::Decimal sum;
  for (const reports::Line& line : *loaded) sum = *sum.add(line.net);
  EXPECT_EQ(sum, total);
  EXPECT_EQ(loaded->back().row_no, outcome->lines + 1);
}

}  // namespace
}  // namespace tallyhand::imports
