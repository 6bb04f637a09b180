/*
 * Adds up stored adjustments by target, searches closings and deals, resolves display names and
 * filters check items. Both sums go through `sum_for_target`, where a member pointer selects the
 * figure to add, over the pointers that `correction_refs` can make from a plain list. Those
 * pointers, like the ones the two find functions return, lead into the caller's storage and hold
 * only while it stays alive and unmoved.
 */
#include "statement_run/correction_lookups.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "periods/account_names.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;

// The sum of `figure` over the stored adjustments aimed at `target`.
template <typename Figure>
std::expected<base::Decimal, base::DecimalError> sum_for_target(CorrectionRefs corrections,
                                                                const terms::LedgerTarget& target, Figure figure) {
  base::Decimal sum;
  for (const periods::IssuedCorrection* correction : corrections) {
    for (const terms::StoredAdjustment& adjustment : correction->adjustments) {
      if (!(adjustment.target == target)) continue;
      // The running sum is replaced only after a successful addition, so an overflow ends the call
      // without giving out a partial total. Matching figures of 10.00 and -2.50 give 7.50.
      auto added = sum.add(adjustment.*figure);
      if (!added) return std::unexpected(added.error());
      sum = *added;
    }
  }
  return sum;
}

// Items of any other shape count as no match and so stay in the list.
bool is_correction_problem(const json& item) {
  if (!item.is_object()) return false;
  const auto code = item.find("code");
  return code != item.end() && code->is_string() &&
         (*code == "correction_race" || *code == "correction_conflict");
}

}  // namespace

std::vector<const periods::IssuedCorrection*> correction_refs(std::span<const periods::IssuedCorrection> corrections) {
  std::vector<const periods::IssuedCorrection*> refs;
  refs.reserve(corrections.size());
  // The loop variable must be a reference: the address of a copy would dangle after each pass.
  for (const periods::IssuedCorrection& correction : corrections) refs.push_back(&correction);
  return refs;
}

std::expected<base::Decimal, base::DecimalError> adjustment_earned_sum(CorrectionRefs corrections,
                                                                    std::string_view account) {
  return sum_for_target(corrections, terms::LedgerTarget::account(std::string(account)),
                        &terms::StoredAdjustment::earned);
}

std::expected<base::Decimal, base::DecimalError> adjustment_deficit_sum(CorrectionRefs corrections,
                                                                     std::string_view pot) {
  return sum_for_target(corrections, terms::LedgerTarget::pot(std::string(pot)), &terms::StoredAdjustment::deficit);
}

const terms::PotClosing* find_pot_closing(std::span<const terms::PotClosing> closings, std::string_view pot) {
  const auto found = std::ranges::find(closings, pot, &terms::PotClosing::pot);
  return found == closings.end() ? nullptr : &*found;
}

const terms::Deal* find_deal(std::span<const terms::Deal> deals, std::string_view deal) {
  const auto found = std::ranges::find(deals, deal, &terms::Deal::id);
  return found == deals.end() ? nullptr : &*found;
}

std::expected<std::string, store::StoreError> load_pot(store::WorkspaceDb& db, std::string_view pot) {
  return periods::row_name(db, "pot", pot, "identity");
}

std::expected<std::string, store::StoreError> load_report(store::WorkspaceDb& db, std::string_view report) {
  // A report keeps its name in the group "import", a pot in "identity", so the two group names
  // cannot be swapped.
  return periods::row_name(db, "report", report, "import");
}

std::expected<terms::LedgerEntry, terms::RecordError> read_stored_ledger_entry(const json& entry) {
  return terms::read_ledger_entry(entry);
}

bool described_within(std::span<const store::Event> events, const base::Period& period) {
  // Months of fixed width sort as text in calendar order, "2024-09" before "2024-10", so nothing
  // has to be parsed.
  const std::string first = period.from.to_text();
  const std::string last = period.to.to_text();
  return std::ranges::any_of(events, [&](const store::Event& event) {
    if (event.kind != "described" || !event.value.is_object()) return false;
    const auto dated = event.value.find("dated");
    if (dated == event.value.end() || !dated->is_string()) return false;
    // `get_ref` throws on a value of another type, so the string check has to stay ahead of it.
    const auto& text = dated->get_ref<const std::string&>();
    return first <= text && text <= last;
  });
}

// Erasing shifts the later items forward, so references into `problems` taken before the call must
// not be used after it.
void drop_correction_problems(std::vector<json>& problems) { std::erase_if(problems, is_correction_problem); }

void push_pot_change(std::vector<statement::PotChange>& changes, statement::PotChange change) {
  changes.push_back(std::move(change));
}

}  // namespace tallyhand::statement_run
