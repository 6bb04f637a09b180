/*
 * Checks how a report is reduced to a fingerprint, how a new fingerprint is matched against
 * earlier ones, and how one survives being written to JSON and read back. The small builders at
 * the top feed the tests: a report and its raw bytes go in and a StoredFingerprint comes out.
 * Matching is then driven by a table of earlier fingerprints held against one fresh one. The JSON
 * test starts from a valid written form and varies it, once for forms that must still read and
 * once for forms that must be refused.
 */
#include "reports/fingerprint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "reports/tests/line_texts.hpp"

namespace tallyhand::reports {
namespace {

using testing::text;

using json = nlohmann::json;

// Dereferences the result of make unchecked, so a test may pass only a year and month that make
// accepts.
base::YearMonthParts month(int year, int m) { return *base::YearMonthParts::make(year, m); }

Line line_of(int year, int m, const char* currency = "EUR") {
  Line line;
  line.sale_month = month(year, m);
  line.currency = text(currency);
  return line;
}

// The braces fill StoredFingerprint by position, so this argument order must follow its member
// order.
StoredFingerprint fingerprint(std::string distributor, std::string hash, base::YearMonthParts first,
                              base::YearMonthParts last, std::vector<std::string> currencies = {"EUR"},
                              bool supplementary = false) {
  return {std::move(distributor), std::move(hash), first, last, std::move(currencies), supplementary};
}

TEST(FingerprintReport, TakesTheFileHashTheMonthSpanAndTheCurrencies) {
  ParsedReport report;
  report.distributor = "Disques Azur";
  report.supplementary = true;
  // The months are out of order on purpose: the span must run from the middle line, December 2025,
  // to the first, March 2026.
  report.lines = {line_of(2026, 3), line_of(2025, 12, "USD"), line_of(2026, 1)};
  report.net_by_currency = {{"EUR", {}}, {"USD", {}}};
  const std::string bytes = "abc";
  // The span only views these bytes, so the string has to outlive both calls below.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto made = fingerprint_report(report, std::span(data, bytes.size()));
  ASSERT_TRUE(made);
  // BLAKE3("abc"), plain mode.
  EXPECT_EQ(*made, fingerprint("Disques Azur", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85",
                               month(2025, 12), month(2026, 3), {"EUR", "USD"}, true));

  // With no lines there is no first or last month, so no fingerprint can be made.
  report.lines.clear();
  EXPECT_FALSE(fingerprint_report(report, std::span(data, bytes.size())));
}

TEST(FindDuplicateFingerprints, FindsTheSameFileAndTheSamePeriod) {
  const StoredFingerprint fresh = fingerprint("DISQUES AZUR", "h-new", month(2026, 3), month(2026, 5));
  struct Case {
    const char* what;
    StoredFingerprint earlier;
    std::optional<DuplicateKind> kind;
  };
  // An equal hash is enough for same_file, whatever else differs. The other hashes are all
  // different, leaving the period rule to decide: same distributor, same supplementary flag, a
  // shared currency and overlapping spans with both ends counted. January to March meets March to
  // May; January to February does not.
  const std::vector<Case> cases{
      {"the same bytes under another distributor",
       fingerprint("Other", "h-new", month(2020, 1), month(2020, 1), {}, true), DuplicateKind::same_file},
      {"ASCII case folded, spans meeting at an end", fingerprint("Disques Azur", "h1", month(2026, 1), month(2026, 3)),
       DuplicateKind::same_period},
      {"spans apart", fingerprint("Disques Azur", "h2", month(2026, 1), month(2026, 2)), std::nullopt},
      {"supplementary against regular", fingerprint("Disques Azur", "h3", month(2026, 3), month(2026, 3), {"EUR"}, true),
       std::nullopt},
      {"no currency in common", fingerprint("Disques Azur", "h4", month(2026, 4), month(2026, 4), {"USD"}),
       std::nullopt},
      {"an empty currency list", fingerprint("Disques Azur", "h5", month(2026, 4), month(2026, 4), {}), std::nullopt},
      {"a span that holds the new one", fingerprint("disques azur", "h6", month(2025, 1), month(2027, 1), {"USD", "EUR"}),
       DuplicateKind::same_period},
  };
  std::vector<StoredFingerprint> earlier;
  std::vector<DuplicateFinding> expected;
  for (const Case& c : cases) {
    // The size is read before the push, so it is the index the entry is about to get; here 0, 1
    // and 6 are expected.
    if (c.kind) expected.push_back({earlier.size(), *c.kind});
    earlier.push_back(c.earlier);
  }
  EXPECT_EQ(find_duplicate_fingerprints(earlier, fresh), expected);
}

TEST(FindDuplicateFingerprints, FoldsOnlyAsciiLetters) {
  // The name doubles as the hash, so two spellings never match as the same file.
  const auto with = [](const char* distributor) {
    return fingerprint(distributor, distributor, month(2026, 1), month(2026, 1));
  };
  EXPECT_EQ(find_duplicate_fingerprints(std::vector{with("Éditions Azur")}, with("ÉDITIONS AZUR")).size(), 1u);
  EXPECT_TRUE(find_duplicate_fingerprints(std::vector{with("éditions azur")}, with("ÉDITIONS AZUR")).empty());
}

TEST(ReadStoredFingerprint, ReadsTheObjectOrArrayFormAndNothingElse) {
  const StoredFingerprint stored = fingerprint("Azur", "h", month(-3, 1), month(2026, 2), {"EUR", "USD"});
  const json written = fingerprint_to_json(stored);
  // Comparing text works because nlohmann's default object keeps its keys sorted.
  EXPECT_EQ(written.dump(),
            R"({"currencies":["EUR","USD"],"distributor":"Azur","file_hash":"h","first_month":{"month":1,"year":-3},)"
            R"("last_month":{"month":2,"year":2026},"supplementary":false})");
  EXPECT_EQ(read_stored_fingerprint(json{{"fingerprint", written}, {"rows", 3}}), stored);

  json extra = written;
  extra["more"] = {1, 2};
  EXPECT_EQ(read_stored_fingerprint(json{{"fingerprint", extra}}), stored);
  // Array form goes by position, and each month inside may itself be an array or an object.
  const json as_array = json::array({"Azur", "h", {-3, 1}, {{"year", 2026}, {"month", 2}}, {"EUR", "USD"}, false});
  EXPECT_EQ(read_stored_fingerprint(json{{"fingerprint", as_array}}), stored);
  json no_currency = written;
  no_currency["currencies"] = json::array();
  EXPECT_TRUE(read_stored_fingerprint(json{{"fingerprint", no_currency}}));

  // Each change is made to a fresh copy of the valid form, so a refusal comes from that change
  // alone.
  const auto broken = [&](auto&& change) {
    json value = written;
    change(value);
    return json{{"fingerprint", value}};
  };
  const std::vector<json> refused{
      json::array(),
      json{{"rows", 1}},
      json{{"fingerprint", nullptr}},
      broken([](json& f) { f.erase("supplementary"); }),
      broken([](json& f) { f["currencies"] = {"eur"}; }),
      broken([](json& f) { f["first_month"] = {{"year", 2026}, {"month", 13}}; }),
      broken([](json& f) { f["file_hash"] = 7; }),
      broken([](json& f) { f["supplementary"] = "no"; }),
      json{{"fingerprint", json::array({"Azur", "h", {2026, 1}, {2026, 1}, {"EUR"}})}},
  };
  for (const json& group : refused) EXPECT_FALSE(read_stored_fingerprint(group)) << group.dump();
}

}  // namespace
}  // namespace tallyhand::reports
