// Editing and discarding open corrections on a real workspace: the refusals in their order, the
// pin rule, what each edit keeps, and that a discarded run opens again under the same id.
#include "corrections/correction_edits.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/statement_run/tests/statement_run_test_support.hpp"
#include "royalty/tests/fixture.hpp"
#include "store/read.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;
using periods::CorrectionRefusal;
using statement_run::testing::period_json;

const json kPeriod = period_json(2024, 1, 2024, 6);

// Seeds one run, its statement, three deal versions and one open correction. A test edits through
// update() and reads the stored result back through group().
class CorrectionEditsTest : public statement_run::testing::StatementRunDbTest {
 protected:
  void SetUp() override {
    StatementRunDbTest::SetUp();
    put_frozen("statement_run", "R", "run", {{"period", kPeriod}});
    // The run's statement was computed with version 1 of "used"; "used" is at version 2 now,
    // "other" (not used by the run) at version 1, and "none" has no version at all.
    put_statement("S1", {{"run", "R"}, {"account", "A"}, {"period", kPeriod}},
                  json{{"deals", {{{"id", "used"}, {"version", 1}}}}});
    put_deal_version("u1", royalty::testing::DealBuilder("used", "A").version(1));
    put_deal_version("u2", royalty::testing::DealBuilder("used", "A").version(2));
    put_deal_version("o1", royalty::testing::DealBuilder("other", "B").version(1));
    put("correction", "corr-R-1", "correction",
        {{"run", "R"}, {"period", kPeriod}, {"reason", "late report"}, {"pins", {{"used", 1}}},
         {"opened_on", {2024, 8, 3}}});
  }

  // Each call hands out a clock value one higher than the last, so successive edits in one test
  // never carry the same value.
  periods::Authoring authoring() { return periods::Authoring{identity_, ann_, ++clock_}; }

  // Flattens the result into one string: "ok", the code of a refusal, or the message of any other
  // error, so that an unexpected failure shows its own text in the comparison.
  std::string update(std::string_view id, std::optional<std::string> reason, std::optional<terms::Pins> pins) {
    auto updated = update_correction(db(), blobs(), authoring(), id, reason, pins);
    if (updated) return "ok";
    const auto* refused = updated.error().refused();
    return refused ? std::string(periods::correction_refusal_code(refused->refusal)) : updated.error().message();
  }

  // Reads the row back from the store, so the tests check what was written and not what the edit
  // answered.
  json group() { return row("correction", "corr-R-1").groups.at("correction"); }

  store::DeviceIdentity identity_ = store::testing::test_identity(store::testing::id16(1), 3);
  const store::OpAuthor ann_{store::OpAuthor::Kind::user, "ann"};
  std::uint64_t clock_ = 1'800'000'000'000;
};

TEST_F(CorrectionEditsTest, OnlyAnOpenCorrectionCanBeEdited) {
  put_frozen("correction", "corr-R-0", "correction",
             {{"run", "R"}, {"period", kPeriod}, {"reason", "x"}, {"route", "reissue"}});
  // An unknown id, a frozen correction of the same run, and the open one's id in capitals: ids are
  // matched with their case, and an edit and a discard refuse alike.
  for (const std::string id : {"nope", "corr-R-0", "CORR-R-1"}) {
    EXPECT_EQ(update(id, "why", std::nullopt), "correction_not_open") << id;
    auto discarded = discard_correction(db(), authoring(), id);
    ASSERT_FALSE(discarded.has_value());
    ASSERT_NE(discarded.error().refused(), nullptr);
    EXPECT_EQ(discarded.error().refused()->refusal, CorrectionRefusal::correction_not_open);
  }
}

TEST_F(CorrectionEditsTest, TheReasonIsCheckedBeforeThePins) {
  // U+00E0 takes two bytes in UTF-8, so these 300 characters are 600 bytes; the reason's limit of
  // 300 counts characters, not bytes.
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\xC3\xA0";
  // Both arguments are bad here, as "used" has no version 9; the answer names the reason because
  // it is checked first.
  EXPECT_EQ(update("corr-R-1", "   ", terms::Pins{{"used", 9}}), "reason_needed");
  EXPECT_EQ(update("corr-R-1", accented + "a", std::nullopt), "reason_needed");
  // Spaces at the ends are trimmed before the length is taken: 302 characters come down to 300,
  // pass, and are stored without the spaces.
  EXPECT_EQ(update("corr-R-1", " " + accented + " ", std::nullopt), "ok");
  EXPECT_EQ(group().at("reason"), accented);
  EXPECT_EQ(group().at("pins"), (json{{"used", 1}}));  // a new reason keeps the pins
}

TEST_F(CorrectionEditsTest, PinsFollowTheVersionsTheRunUsed) {
  // The cases run in order against the same correction, so what is stored afterwards depends on
  // the last accepted one.
  const struct {
    terms::Pins pins;
    std::string code;
  } cases[] = {
      {{{"used", 1}}, "ok"},   // the version the run used
      {{{"used", 2}}, "ok"},   // the latest
      {{{"used", 0}}, "bad_pin"},
      {{{"used", 3}}, "bad_pin"},
      {{{"other", 0}}, "ok"},  // not used by the run: its latest or 0
      {{{"other", 1}}, "ok"},
      {{{"other", 2}}, "bad_pin"},
      {{{"none", 0}}, "ok"},   // no version at all: only 0
      {{{"none", 1}}, "bad_pin"},
      {{{"other", 1}, {"used", 7}}, "bad_pin"},
  };
  for (const auto& c : cases) EXPECT_EQ(update("corr-R-1", std::nullopt, c.pins), c.code) << json(c.pins).dump();
  // The last accepted case was "none" at 0. The two refused after it wrote nothing, and the
  // earlier pins of "used" and "other" are gone because new pins replace the whole map.
  EXPECT_EQ(group().at("pins"), (json{{"none", 0}}));
  EXPECT_EQ(group().at("reason"), "late report");  // new pins keep the reason
  // An empty map clears the pins, whereas std::nullopt leaves them as they are.
  EXPECT_EQ(update("corr-R-1", std::nullopt, terms::Pins{}), "ok");
  EXPECT_EQ(group().at("pins"), json::object());
}

TEST_F(CorrectionEditsTest, AnUpdateKeepsTheRunPeriodAndDay) {
  ASSERT_EQ(update("corr-R-1", "why", std::nullopt), "ok");
  EXPECT_EQ(group(), (json{{"run", "R"}, {"period", kPeriod}, {"reason", "why"}, {"pins", {{"used", 1}}},
                           {"opened_on", {2024, 8, 3}}}));
  put("correction", "corr-R-9", "correction", {{"run", "R"}, {"period", kPeriod}, {"reason", "x"}});
  // With neither argument the update still succeeds, and a correction stored without an opening
  // day gets 1970-01-01.
  auto updated = update_correction(db(), blobs(), authoring(), "corr-R-9", std::nullopt, std::nullopt);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(row("correction", "corr-R-9").groups.at("correction").at("opened_on"), json::array({1970, 1, 1}));
}

TEST_F(CorrectionEditsTest, ADiscardedRunOpensAgainUnderTheSameId) {
  auto discarded = discard_correction(db(), authoring(), "corr-R-1");
  ASSERT_TRUE(discarded.has_value()) << discarded.error().message();
  auto read = store::read_row(db(), "correction", "corr-R-1");
  ASSERT_TRUE(read.has_value());
  // The discard may remove the row or leave it marked as deleted; either form counts as gone.
  EXPECT_TRUE(!*read || (*read)->deleted);
  EXPECT_FALSE(discard_correction(db(), authoring(), "corr-R-1").has_value());
  // Discarding does not use up the number: the run's next correction is corr-R-1 again, not
  // corr-R-2.
  auto opened = periods::open_correction(db(), identity_, "R", "again", {2024, 9, 1}, "ann", ++clock_);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, "corr-R-1");
}

TEST(OpenedOn, ReadsTheStoredDay) {
  // The day is stored as an array of year, month and day. Text, a missing member and a group that
  // is not an object give no value instead of an exception.
  EXPECT_EQ(opened_on_of(json{{"opened_on", {2024, 8, 3}}}), (terms::StoredDate{2024, 8, 3}));
  EXPECT_FALSE(opened_on_of(json{{"opened_on", "2024-08-03"}}).has_value());
  EXPECT_FALSE(opened_on_of(json::object()).has_value());
  EXPECT_FALSE(opened_on_of(json::array()).has_value());
}

}  // namespace
}  // namespace tallyhand::corrections
