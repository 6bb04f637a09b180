// The correction preview of a given recomputation: its members, the cents and units forms, and
// the digest over its compact text.
#include "corrections/correction_preview.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/canonical_json.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;

// The parse result is used unchecked, so the text must be a well-formed decimal.
base::Decimal dec(const char* text) { return *base::Decimal::parse(text); }

// Sets the amounts earned and due; the three other figures are zero.
statement::StatedFigures figures(const char* earned, const char* due) {
  return {dec(earned), dec("0"), dec("0"), dec(due), dec("0")};
}

// Two accounts with opposite shapes: the first has its optional members filled, apart from the
// adjustment and the crossed step, and the second leaves nearly all of them empty, so both the
// values and the nulls of the preview are covered.
ComputedStatement computed() {
  ComputedStatement c;
  c.run = "run-2024-01-2024-06";
  // The period here is no real one on purpose of the check: the preview must take its period from
  // the typed member below, and only the issue day from this group.
  c.run_group = {{"period", "…"}, {"issued_on", {2024, 7, 1}}};
  c.period = {{2024, 1}, {2024, 6}};
  c.currency = "EUR";
  c.changes = {json{{"kind", "closed_lines"}, {"count", 2}}};
  c.gate = {json{{"level", "blocker"}, {"code", "pin_stale"}, {"deal", "d1"}, {"name", "Ana"}}};
  c.unchanged = 3;
  c.later_costs = 1;

  AccountCorrection moved;
  moved.account = "a1";
  moved.name = "Ana";
  periods::IssuedStatement issued;
  issued.id = "s-1";
  issued.number = "2024-06-004";
  issued.version = 1;
  moved.issued = issued;
  // The amounts end on half a cent to fix the rounding, which goes to the even cent: 0.005 becomes
  // 0, 0.015 becomes 2, -0.015 becomes -2 and 12.345 becomes 1234.
  moved.before = figures("0.005", "0.015");
  moved.after = figures("-0.015", "12.345");
  moved.stated = dec("10");
  moved.due_now = dec("2.345");
  moved.over_stated = dec("0");
  moved.figures_changed = true;
  // Units are written as text with at most two places, so 3.10 becomes "3.1" and 0.125 becomes
  // "0.12". Net revenue is money and is written in cents, so 1.005 becomes 100.
  moved.counts = {{"d1", terms::StepCounter::units, dec("3.10"), dec("0.125")},
                  {"d2", terms::StepCounter::net_revenue, dec("1.005"), dec("2")}};
  AccountCorrection fresh;  // an account new to the run, listed for its counters only
  fresh.account = "a2";
  fresh.name = "Bo";
  // With no earlier figures and figures_changed left unset, the account comes out as countsOnly,
  // with null for what was never stated.
  fresh.after = figures("2.00", "2.00");
  fresh.counts = {{"d3", terms::StepCounter::units, dec("2.00"), dec("1")}};
  c.accounts = {moved, fresh};
  c.pot_changes = {{"p1", "Pot", dec("10.004"), dec("10.006")}};
  return c;
}

TEST(CorrectionPreview, WritesEveryMemberInItsForm) {
  const json preview = correction_preview(computed());
  json without = preview;
  // The digest cannot cover itself, so it is taken out before the rest is hashed again below.
  without.erase("expected");
  const json expected_accounts = json::array({
      {{"account", "a1"},
       {"adjustment", nullptr},
       {"after", {{"carried", 0}, {"due", 1234}, {"earned", -2}, {"recouped", 0}, {"unrecoupedClose", 0}}},
       {"before", {{"carried", 0}, {"due", 2}, {"earned", 0}, {"recouped", 0}, {"unrecoupedClose", 0}}},
       {"counts",
        {{{"after", "0.12"}, {"before", "3.1"}, {"counter", "units"}, {"deal", "d1"}},
         {{"after", 200}, {"before", 100}, {"counter", "net_revenue"}, {"deal", "d2"}}}},
       {"countsOnly", false},
       {"dueNow", 234},
       {"name", "Ana"},
       {"number", "2024-06-004"},
       {"overStated", 0},
       {"stated", 1000},
       {"statement", "s-1"},
       {"stepCrossed", nullptr},
       {"version", 1}},
      {{"account", "a2"},
       {"adjustment", nullptr},
       {"after", {{"carried", 0}, {"due", 200}, {"earned", 200}, {"recouped", 0}, {"unrecoupedClose", 0}}},
       {"before", nullptr},
       {"counts", {{{"after", "1"}, {"before", "2"}, {"counter", "units"}, {"deal", "d3"}}}},
       {"countsOnly", true},
       {"dueNow", nullptr},
       {"name", "Bo"},
       {"number", nullptr},
       {"overStated", nullptr},
       {"stated", nullptr},
       {"statement", nullptr},
       {"stepCrossed", nullptr},
       {"version", nullptr}},
  });
  EXPECT_EQ(without.at("accounts"), expected_accounts);
  // The difference is rounded from the exact one, 10.006 - 10.004 = 0.002, no cent, though the
  // rounded ends are a cent apart.
  EXPECT_EQ(without.at("potChanges"),
            json::array({{{"after", 1001}, {"before", 1000}, {"difference", 0}, {"name", "Pot"}, {"pot", "p1"}}}));
  EXPECT_EQ(without.at("pots"), 1);
  EXPECT_EQ(without.at("draft"), nullptr);
  EXPECT_EQ(without.at("issuedOn"), "2024-07-01");
  EXPECT_EQ(without.at("laterCosts"), (json{{"count", 1}}));
  EXPECT_EQ(without.at("period"), (json{{"from", "2024-01"}, {"to", "2024-06"}}));
  EXPECT_EQ(without.at("route"), "reissue");
  EXPECT_EQ(without.at("snapshotHash"), nullptr);
  EXPECT_EQ(without.at("unchanged"), 3);
  // Rebuilds the digest independently: BLAKE3 in hex over the canonical JSON of all the other
  // members.
  EXPECT_EQ(preview.at("expected"), base::blake3_hex(base::canonical_json(without)));
  // Counts the digest as well. A member added or dropped fails here even when no line above looks
  // at it.
  EXPECT_EQ(preview.size(), 15u);
}

TEST(CorrectionPreview, TheDigestCoversEveryByte) {
  const std::string text = correction_preview(computed()).dump();
  EXPECT_EQ(correction_preview(computed()).dump(), text);

  ComputedStatement renamed = computed();
  // A single trailing space in a name is enough to change the digest.
  renamed.pot_changes[0].name = "Pot ";
  ComputedStatement swapped = computed();
  // The same accounts in another order also give another digest, so their order has to be stable
  // between preview and issue.
  std::swap(swapped.accounts[0], swapped.accounts[1]);
  ComputedStatement drafted = computed();
  drafted.draft = periods::OpenCorrection{"corr-R-1", "R", "why", drafted.period, {{"d1", 2}}};
  ComputedStatement routed = computed();
  routed.next_statement = true;
  const std::string expected = correction_preview(computed()).at("expected");
  for (const ComputedStatement& other : {renamed, swapped, drafted, routed}) {
    EXPECT_NE(correction_preview(other).at("expected"), expected);
  }
  // The draft shows its id, pins and reason; its run and period are left out.
  EXPECT_EQ(correction_preview(drafted).at("draft"), (json{{"id", "corr-R-1"}, {"pins", {{"d1", 2}}}, {"reason", "why"}}));
}

}  // namespace
}  // namespace tallyhand::corrections
