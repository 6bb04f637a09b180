// A real workspace for the tests of the statement readers and checks: the period records'
// database fixture (rows committed through the store and frozen as issuing freezes them) with a
// blob store beside it for statement snapshots, and builders for the stored rows these tests
// need.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "crypto/key.hpp"
#include "periods/history.hpp"
#include "periods/tests/periods_test_support.hpp"
#include "reports/lines.hpp"
#include "reports/tests/line_texts.hpp"
#include "store/blob.hpp"
#include "terms/terms.hpp"
#include "store/tests/blob_fixture.hpp"

namespace tallyhand::statement_run::testing {

using nlohmann::json;

inline json month_json(int year, int month) { return json{{"year", year}, {"month", month}}; }

inline json period_json(int year, int from_month, int to_year, int to_month) {
  return json{{"from", month_json(year, from_month)}, {"to", month_json(to_year, to_month)}};
}

inline base::Period period_of(int year, int from_month, int to_year, int to_month) {
  return {{year, static_cast<std::uint8_t>(from_month)}, {to_year, static_cast<std::uint8_t>(to_month)}};
}

// A line of ten subscription streams of `isrc` sold in February 2025 for `net` euros.
inline reports::Line sale(std::uint32_t row, const char* isrc, const char* net) {
  reports::Line line;
  line.row_no = row;
  line.sale_month = {2025, 2};
  line.isrc = reports::testing::text(isrc);
  line.channel = terms::Channel::streaming;
  line.usage = terms::Usage::subscription;
  line.quantity = *base::Decimal::parse("10");
  line.net = *base::Decimal::parse(net);
  line.currency = reports::testing::text("EUR");
  return line;
}

class StatementRunDbTest : public store::testing::WithBlobStore<periods::testing::PeriodsDbTest> {
 protected:
  // A statement snapshot whose account object is `figures`, stored as a blob; its id.
  std::string put_snapshot(const json& figures) {
    return put_bytes(json{{"engine_version", "0.7.0"}, {"statement", figures}}.dump());
  }

  // A frozen "statement" row: `group` with "snapshot_blob" set to a stored snapshot of
  // `figures` when figures are given.
  void put_statement(std::string_view id, json group, const std::optional<json>& figures = std::nullopt) {
    if (figures) group["snapshot_blob"] = put_snapshot(*figures);
    put_frozen("statement", id, "statement", group);
  }

  // A "deal_version" row holding the deal's terms, frozen unless asked otherwise.
  void put_deal_version(std::string_view row_id, const terms::Deal& deal, bool frozen = true) {
    const json terms = terms::deal_terms_to_json(deal, "EUR").at("terms");
    if (frozen) {
      put_frozen("deal_version", row_id, "terms", terms);
    } else {
      put("deal_version", row_id, "terms", terms);
    }
  }

  // A track row with its title and ISRC (the title is the id).
  void put_track(const char* id, const char* isrc) {
    commit({store::RowChange::put("track", id, {{"identity", json{{"title", id}}}, {"codes", json{{"isrc", isrc}, {"upcs", json::array()}}}})});
  }

  // An entity row whose "identity" group is `identity`.
  void put_identity(std::string_view table, std::string_view id, const json& identity) {
    put(table, id, "identity", identity);
  }

  periods::IssuedStatements issued() {
    auto loaded = periods::load_issued_statements(db());
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().message());
    return loaded ? std::move(*loaded) : periods::IssuedStatements{};
  }

  periods::StatementHistory history() {
    auto loaded = periods::load_runs_and_corrections(db());
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().message());
    return loaded ? std::move(*loaded) : periods::StatementHistory{};
  }
};

}  // namespace tallyhand::statement_run::testing
