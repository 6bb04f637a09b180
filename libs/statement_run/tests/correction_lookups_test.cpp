// The lookups of a correction: adjustment sums by target, pot closings and deals by id, pot and
// report names, ledger entries and their descriptions, and the removal of race items.
#include "statement_run/correction_lookups.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "royalty/tests/fixture.hpp"
#include "statement_run_test_support.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using royalty::testing::DealBuilder;
using royalty::testing::dec;
using royalty::testing::ym;

// Both amounts are decimal texts, so the number of digits after the point is part of the input;
// the sum test below depends on that.
terms::StoredAdjustment adjustment(terms::LedgerTarget target, const char* earned, const char* deficit) {
  terms::StoredAdjustment a;
  // The id must be read before the next line moves the target away, since a moved-from string has
  // no guaranteed content.
  a.id = "adj-" + target.id;
  a.target = std::move(target);
  a.of_period = {ym(2024, 1), ym(2024, 6)};
  a.earned = dec(earned);
  a.deficit = dec(deficit);
  return a;
}

periods::IssuedCorrection correction(std::vector<terms::StoredAdjustment> adjustments) {
  periods::IssuedCorrection c;
  c.adjustments = std::move(adjustments);
  return c;
}

// The two sums look at different target kinds. For "a1" the earned sum takes the account rows,
// 10.50 and -0.500, and leaves out the 99 of the pot with the same id. The deficit sum takes that
// pot's 4.25 and leaves out the account's 1. Ids must match whole, so the 7 of "a10" stays out
// too.
TEST(CorrectionLookups, SumsOverTheAdjustmentsOfOneTarget) {
  const std::vector<periods::IssuedCorrection> corrections = {
      correction({adjustment(terms::LedgerTarget::account("a1"), "10.50", "1"),
                  adjustment(terms::LedgerTarget::pot("a1"), "99", "4.25")}),
      correction({}),
      correction({adjustment(terms::LedgerTarget::account("a1"), "-0.500", "0"),
                  adjustment(terms::LedgerTarget::account("a10"), "7", "0"),
                  adjustment(terms::LedgerTarget::pot("p1"), "5", "-1.25")}),
  };
  const auto refs = correction_refs(corrections);
  EXPECT_EQ(adjustment_earned_sum(refs, "a1").value(), dec("10"));
  // Decimals compare by value, so the text is checked separately: 10.50 plus -0.500 keeps the
  // longer scale of three places and prints as 10.000.
  EXPECT_EQ(adjustment_earned_sum(refs, "a1")->to_string(), "10.000");
  // The pot p1 has 5 earned, but the earned sum does not count pot targets, so the answer is zero.
  EXPECT_EQ(adjustment_earned_sum(refs, "p1").value(), dec("0"));
  EXPECT_EQ(adjustment_deficit_sum(refs, "a1").value(), dec("4.25"));
  EXPECT_EQ(adjustment_deficit_sum(refs, "p1").value(), dec("-1.25"));
  // A target that no adjustment names gives a zero sum, not an error.
  EXPECT_TRUE(adjustment_deficit_sum(refs, "none")->is_zero());
  // Skipping two corrections leaves the third alone, so the sum is its -0.500 without the earlier
  // 10.50.
  EXPECT_EQ(adjustment_earned_sum(CorrectionRefs(refs).subspan(2), "a1").value(), dec("-0.5"));
}

// With a repeated id the earliest element wins: p1 gives 2 rather than the later 3, and d1 gives
// account A rather than C. The null checks are fatal because the next line dereferences the
// pointer.
TEST(CorrectionLookups, FirstByIdInListOrder) {
  const std::vector<terms::PotClosing> closings = {
      {"p2", ym(2024, 6), dec("1")}, {"p1", ym(2024, 6), dec("2")}, {"p1", ym(2024, 12), dec("3")}};
  ASSERT_NE(find_pot_closing(closings, "p1"), nullptr);
  EXPECT_EQ(find_pot_closing(closings, "p1")->deficit, dec("2"));
  EXPECT_EQ(find_pot_closing(closings, "P1"), nullptr);

  const std::vector<terms::Deal> deals = {DealBuilder("d1", "A"), DealBuilder("d2", "B"), DealBuilder("d1", "C")};
  ASSERT_NE(find_deal(deals, "d1"), nullptr);
  EXPECT_EQ(find_deal(deals, "d1")->account, "A");
  // A prefix of an id finds nothing, just as a different letter case finds nothing above.
  EXPECT_EQ(find_deal(deals, "d"), nullptr);
}

TEST(CorrectionLookups, DescribedWithinThePeriod) {
  const base::Period period{ym(2024, 1), ym(2024, 3)};
  auto described = [](json value) { return store::Event{"described", std::move(value)}; };
  struct Case {
    std::vector<store::Event> events;
    bool within;
  };
  // The expected results are those of comparing "dated" as text with "2024-01" and "2024-03", both
  // ends included. "2024-03-15" sorts after "2024-03" and falls outside, "2024-01-15" sorts after
  // "2024-01" and falls inside, and "2024" sorts before both. Values that are not text or not an
  // object are passed over, the kind must be exactly "described", and one fitting event is enough
  // even after others that do not fit.
  const Case cases[] = {
      {{described({{"dated", "2024-03"}})}, true},
      {{described({{"dated", "2024-01"}})}, true},
      {{described({{"dated", "2023-12"}})}, false},
      {{described({{"dated", "2024-04"}})}, false},
      {{described({{"dated", "2024-03-15"}})}, false},
      {{described({{"dated", "2024-01-15"}})}, true},
      {{described({{"dated", "2024"}})}, false},
      {{described({{"dated", 202402}}), described("2024-02"), described(json::array({"2024-02"}))}, false},
      {{store::Event{"describe", json{{"dated", "2024-02"}}}, store::Event{"Described", json{{"dated", "2024-02"}}},
        store::Event{"described ", json{{"dated", "2024-02"}}}},
       false},
      {{store::Event{"noted", json{{"dated", "2024-02"}}}, described({{"other", 1}}), described({{"dated", "2024-02"}})},
       true},
      {{}, false},
  };
  for (const Case& c : cases) {
    // The failure message shows the first event's value; the empty case needs the guard because
    // front() on an empty vector is undefined.
    EXPECT_EQ(described_within(c.events, period), c.within) << json(c.events.empty() ? json() : c.events.front().value).dump();
  }
}

// Both correction codes go, wherever they stand in the list, and "gap" between them survives.
TEST(CorrectionLookups, DropCorrectionProblemsKeepsTheOthersInOrder) {
  std::vector<json> problems = {json{{"code", "correction_race"}}, json{{"code", "gap"}},
                                json{{"code", "correction_conflict"}}, json{{"code", "correction_race"}}};
  drop_correction_problems(problems);
  EXPECT_EQ(problems, (std::vector<json>{json{{"code", "gap"}}}));

  // Just the last element goes: its code matches exactly, and the extra "level" does not matter. A
  // bare string, an object without a code, a numeric code and a capital letter are all kept, which
  // leaves four of five.
  std::vector<json> odd = {json("correction_race"), json{{"level", "blocker"}}, json{{"code", 3}},
                           json{{"code", "Correction_race"}}, json{{"code", "correction_race"}, {"level", "blocker"}}};
  drop_correction_problems(odd);
  EXPECT_EQ(odd.size(), 4u);
}

TEST(CorrectionLookups, AStoredLedgerEntryIsReadAndLeftAlone) {
  const json stored = {{"target", {{"account", "a1"}}}, {"kind", "cost"}, {"amount", "12.50"},
                       {"booked", {{"year", 2024}, {"month", 9}}}, {"recoupable", "1"}, {"dated", "2024-03"}};
  // The copy is taken before the read, so the later comparison would show a change made to the
  // caller's JSON.
  const json copy = stored;
  auto entry = read_stored_ledger_entry(stored);
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(entry->amount.to_string(), "12.50");
  EXPECT_EQ(entry->booked, ym(2024, 9));
  EXPECT_EQ(stored, copy);
  // An entry without a target or an amount comes back as an error value.
  EXPECT_FALSE(read_stored_ledger_entry(json{{"kind", "cost"}}).has_value());
}

// The second change sorts before the first by id and has an empty name, yet it stays second:
// nothing is reordered or filtered.
TEST(CorrectionLookups, PotChangesAreAppended) {
  std::vector<statement::PotChange> changes;
  push_pot_change(changes, {"p1", "Pot", dec("1"), dec("2")});
  push_pot_change(changes, {"p0", "", dec("0"), dec("3")});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].pot, "p0");
}

class NamesTest : public testing::StatementRunDbTest {};

// A text name is used even when it is empty; a missing row, a missing name or a name that is a
// number falls back to the id. The lookup stays in its own table, so asking for pot "a1" does not
// find the account Alice, and asking for report "p-named" does not find the pot.
TEST_F(NamesTest, PotsAndReportsAreNamedByTheirRowsOrTheirIds) {
  put_identity("pot", "p-empty", json{{"name", ""}});
  put_identity("pot", "p-named", json{{"name", "Compilation"}, {"share", "x"}});
  put_identity("pot", "p-number", json{{"name", 3}});
  put("report", "r-named", "import", json{{"name", "Believe 2024-06"}});
  put("report", "r-plain", "import", json{{"file", "x.csv"}});
  put_identity("account", "a1", json{{"name", "Alice"}});
  put_identity("pot", "p-deleted", json{{"name", "Gone"}});
  commit({store::RowChange::remove("pot", "p-deleted")});  // a row marked deleted keeps its name

  struct Case {
    const char* table;
    const char* id;
    const char* name;
  };
  const Case cases[] = {
      {"pot", "p-empty", ""},     {"pot", "p-named", "Compilation"}, {"pot", "p-number", "p-number"},
      {"pot", "p-missing", "p-missing"}, {"pot", "a1", "a1"},
      {"pot", "p-deleted", "Gone"},
      {"report", "r-named", "Believe 2024-06"}, {"report", "r-plain", "r-plain"}, {"report", "p-named", "p-named"},
  };
  for (const Case& c : cases) {
    // The string_view makes this a comparison of text; two plain char pointers would be compared
    // by address.
    auto name = std::string_view(c.table) == "pot" ? load_pot(db(), c.id) : load_report(db(), c.id);
    ASSERT_TRUE(name.has_value()) << c.id;
    EXPECT_EQ(*name, c.name) << c.table << " " << c.id;
  }
}

}  // namespace
}  // namespace tallyhand::statement_run
