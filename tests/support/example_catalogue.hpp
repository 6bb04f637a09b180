#pragma once
// The catalogue that goes with the example reports of tests/support/example_report.hpp: the
// 2,000 recordings the rows sell, recording r in the deal of account r modulo `accounts` at a
// 15 % rate, so that every account's rows interleave with the others' through a report. For the
// tests and benchmarks that preview statements from large reports.
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "store/commit.hpp"
#include "terms/terms.hpp"
#include "tests/support/example_report.hpp"

namespace tallyhand::test {

struct CatalogueChanges {
  std::vector<store::RowChange> puts;     // tracks, accounts and deal versions
  std::vector<store::RowChange> freezes;  // of the deal versions, to commit after the puts
};

inline CatalogueChanges example_catalogue(int accounts) {
  using nlohmann::json;
  CatalogueChanges changes;
  std::vector<std::vector<std::string>> tracks(static_cast<std::size_t>(accounts));
  for (int r = 0; r < kExampleRecordings; ++r) {
    const std::string track = fmt::format("t-{:04}", r);
    std::string isrc = example_isrc(r);
    std::erase(isrc, '-');
    changes.puts.push_back(store::RowChange::put("track", track,
                                                 {{"identity", json{{"title", "Track " + std::to_string(r)}}},
                                                  {"codes", json{{"isrc", isrc}, {"upcs", json::array()}}}}));
    tracks[static_cast<std::size_t>(r % accounts)].push_back(track);
  }
  for (int a = 0; a < accounts; ++a) {
    changes.puts.push_back(store::RowChange::put("account", fmt::format("acc-{:02}", a),
                                                 {{"identity", json{{"name", "Artist " + std::to_string(a)}}}}));
    terms::Deal deal;
    deal.id = fmt::format("deal-{:02}", a);
    deal.version = 1;
    deal.account = fmt::format("acc-{:02}", a);
    deal.scope = terms::TracksScope{tracks[static_cast<std::size_t>(a)]};
    terms::RateRule rule;
    rule.rate = *terms::rate_from_decimal(*base::Decimal::parse("0.15"));
    deal.model = terms::RoyaltyTerms{{rule}, {}, {}};
    deal.beneficiaries = {{fmt::format("payee-{:02}", a), *terms::rate_from_decimal(base::Decimal::from_int(1))}};
    store::Groups groups;
    groups.emplace("terms", terms::deal_terms_to_json(deal, "EUR").at("terms"));
    changes.freezes.push_back(store::RowChange::freeze("deal_version", deal.id + "-v1", store::content_hash(groups)));
    changes.puts.push_back(store::RowChange::put("deal_version", deal.id + "-v1", std::move(groups)));
  }
  return changes;
}

}  // namespace tallyhand::test
