// Reports in force held in memory over a real workspace database, for the tests of grouping, the
// line decisions and the lines view: the rows they read (tracks, rules, runs, corrections) are
// committed through the store.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lines/decisions.hpp"
#include "lines/grouping.hpp"
#include "lines/tests/lines_test_support.hpp"
#include "lines/track_alias.hpp"
#include "store/read.hpp"

namespace tallyhand::lines::testing {

using Reports = std::optional<std::vector<std::string>>;

inline std::optional<std::span<const std::string>> span_of(const Reports& reports) {
  if (!reports) return std::nullopt;
  return std::span<const std::string>(*reports);
}

inline reports::Line with_month(reports::Line line, int year, int month) {
  line.sale_month = {year, static_cast<std::uint8_t>(month)};
  return line;
}

inline reports::Line with_net(reports::Line line, std::string_view net, std::string_view currency = "EUR") {
  line.net = *base::Decimal::parse(net);
  line.currency = text(std::string(currency));
  return line;
}

// A line with no code, known by its title and artist.
inline reports::Line title_line(std::string title, std::string artist, std::uint32_t row_no = 2) {
  reports::Line line = sale_line(row_no);
  line.track_title = text(std::move(title));
  line.track_artist = text(std::move(artist));
  return line;
}

class GroupingDbTest : public LinesDbTest {
 protected:
  ReportInForce& add_report(std::string id, std::string distributor, std::vector<reports::Line> lines,
                            bool supplementary = false) {
    ReportInForce report;
    report.id = std::move(id);
    report.name = "Report " + report.id;
    report.distributor = std::move(distributor);
    report.lines = LineList(std::span<const reports::Line>(lines));
    report.supplementary = supplementary;
    scope_.reports.push_back(std::move(report));
    return scope_.reports.back();
  }

  // Puts the rule under its own id and answers the id.
  std::string put_rule(const std::string& distributor, const std::string& line, const periods::LineDecision& decision,
                       const Reports& reports = std::nullopt, const std::vector<std::string>& made_on = {}) {
    const std::string id = track_alias_id(distributor, line, span_of(reports));
    commit({store::RowChange::put(
        "track_alias", id,
        {{"target", build_track_alias(distributor, line, decision, span_of(reports), made_on, json{{"title", "w"}})}})});
    return id;
  }

  // An issued statement run over the months from..to.
  void issue_run(const std::string& id, base::YearMonthParts from, base::YearMonthParts to) {
    put_frozen("statement_run", id, "run", json{{"period", base::Period{from, to}.to_json()}});
  }

  // A correction of `run` being prepared, over the months from..to.
  void open_correction(const std::string& id, const std::string& run, base::YearMonthParts from,
                       base::YearMonthParts to) {
    put("correction", id, "correction",
        json{{"run", run}, {"period", base::Period{from, to}.to_json()}, {"reason", "late lines"}, {"pins", json::object()}});
  }

  LineGrouping grouped() {
    auto grouping = group_scope(db(), scope_);
    EXPECT_TRUE(grouping) << (grouping ? "" : grouping.error().message());
    return grouping ? std::move(*grouping) : LineGrouping{};
  }

  ScopeLoader loader() {
    return [this]() -> std::expected<LinesScope, periods::PeriodsError> { return scope_; };
  }

  periods::Authoring author() { return periods::Authoring{writer_, author_, ++clock_ms_}; }

  std::optional<json> rule_target(const std::string& id) {
    auto row = store::read_row(db(), "track_alias", id);
    EXPECT_TRUE(row.has_value());
    if (!row || !*row || (*row)->deleted) return std::nullopt;
    return (*row)->groups.at("target");
  }

  // The number of authored ops so far, and the action of the latest.
  std::size_t actions() {
    auto ops = store::read_authored_ops(db(), std::nullopt, 10'000);
    EXPECT_TRUE(ops.has_value());
    return ops ? ops->size() : 0;
  }

  // The action of the newest authored op.
  std::string last_action() {
    auto ops = store::read_authored_ops(db(), std::nullopt, 1);
    EXPECT_TRUE(ops && !ops->empty());
    return ops && !ops->empty() ? ops->front().action : std::string();
  }

  LinesScope scope_;
  // The device of the fixture's own commits.
  store::DeviceIdentity writer_ = store::testing::test_identity(store::testing::id16(1), 3);
  store::OpAuthor author_{store::OpAuthor::Kind::user, "ana"};
  std::uint64_t clock_ms_ = 1'780'000'000'000;
};

}  // namespace tallyhand::lines::testing
