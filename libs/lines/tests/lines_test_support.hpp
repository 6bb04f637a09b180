// A workspace database and blob store for the tests of stored lines, aliases and matching, and
// small builders of report lines and track rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/key.hpp"
#include "periods/tests/periods_test_support.hpp"
#include "reports/lines.hpp"
#include "reports/tests/line_texts.hpp"
#include "store/blob.hpp"
#include "store/tests/blob_fixture.hpp"

namespace tallyhand::lines::testing {

using json = nlohmann::json;
using reports::testing::optional_text;
using reports::testing::text;

// A sale of one unit for 0.50 EUR, in March 2026, with nothing else known.
inline reports::Line sale_line(std::uint32_t row_no = 2) {
  reports::Line line;
  line.row_no = row_no;
  line.sale_month = {2026, 3};
  line.channel = terms::Channel::streaming;
  line.usage = terms::Usage::subscription;
  line.quantity = *base::Decimal::parse("1");
  line.net = *base::Decimal::parse("0.50");
  line.currency = text("EUR");
  return line;
}

inline reports::Line isrc_line(std::string isrc, std::uint32_t row_no = 2) {
  reports::Line line = sale_line(row_no);
  line.isrc = text(std::move(isrc));
  return line;
}

class LinesDbTest : public store::testing::WithBlobStore<periods::testing::PeriodsDbTest> {
 protected:
  void put_track(const std::string& id, const std::string& title, const std::optional<std::string>& isrc,
                 const std::vector<std::string>& upcs = {}) {
    json codes = {{"upcs", upcs}};
    if (isrc) codes["isrc"] = *isrc;
    commit({store::RowChange::put("track", id, {{"identity", json{{"title", title}}}, {"codes", codes}})});
  }
};

}  // namespace tallyhand::lines::testing
