/*
 * Converts figures, changes and ids into the JSON that issued rows store, and finds or orders
 * records already held in memory. Amounts go through `decimal_text` and become strings, so no
 * digit is lost to floating point. The list writers start from an explicit empty array, so an
 * empty input is stored as [] and not as null. The lookups read the caller's maps without changing
 * them, and some return pointers into them.
 */
#include "statement/row_values.hpp"

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

#include "periods/account_names.hpp"

namespace tallyhand::statement {
namespace {

using base::Decimal;
using json = nlohmann::json;

// The value without trailing fractional zeros: its mantissa and scale divided by ten while both
// allow.
Decimal shortest_scale(const Decimal& value) {
  Decimal::Mantissa mantissa = value.mantissa();
  int scale = value.scale();
  // Only fractional zeros go, because the loop stops at scale 0: 20.0 is mantissa 200 at scale 1,
  // becomes 20 at scale 0, and keeps its last zero. A zero such as 0.00 ends as plain 0.
  while (scale > 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  // If the parts are refused, the given value is returned: the same amount, with its trailing
  // zeros.
  return Decimal::from_parts(mantissa, scale, value.is_negative()).value_or(value);
}

json change(std::string_view key, std::string_view id, const Decimal& before, const Decimal& after) {
  return {{"after", decimal_text(after)}, {"before", decimal_text(before)}, {std::string(key), id}};
}

}  // namespace

json adjustments_to_json(std::span<const terms::StoredAdjustment> adjustments) {
  json out = json::array();
  for (const terms::StoredAdjustment& adjustment : adjustments) {
    out.push_back(terms::stored_adjustment_to_json(adjustment));
  }
  return out;
}

json stated_figures_json(const StatedFigures& figures) {
  return {{"carried", decimal_text(figures.carried)},
          {"due", decimal_text(figures.due)},
          {"earned", decimal_text(figures.earned)},
          {"recouped", decimal_text(figures.recouped)},
          {"unrecouped_close", decimal_text(figures.unrecouped_close)}};
}

json counter_changes_json(std::span<const CounterChange> changes) {
  json out = json::array();
  for (const CounterChange& c : changes) out.push_back(change("deal", c.deal, c.before, c.after));
  return out;
}

json pot_changes_json(std::span<const PotChange> changes) {
  json out = json::array();
  for (const PotChange& c : changes) out.push_back(change("pot", c.pot, c.before, c.after));
  return out;
}

json left_out_to_json(std::span<const royalty::LeftOutLine> lines) {
  json out = json::array();
  for (const royalty::LeftOutLine& line : lines) {
    out.push_back(
        {{"currency", line.currency}, {"net", decimal_text(line.net)}, {"report", line.report}, {"row", line.row}});
  }
  return out;
}

std::map<std::string, std::string> fx_rates_used(const std::map<std::string, Decimal>& rates) {
  std::map<std::string, std::string> texts;
  for (const auto& [currency, rate] : rates) texts.emplace(currency, decimal_text(shortest_scale(rate)));
  return texts;
}

json text_map_to_json(const std::map<std::string, std::string>& texts) {
  // An explicit object, so that an empty map is written as {} and not as null.
  json out = json::object();
  for (const auto& [key, text] : texts) out[key] = text;
  return out;
}

json id_set_to_json(const terms::TextSet& ids) { return terms::string_set_to_json(ids); }

json texts_to_json(std::span<const std::string> texts) {
  json out = json::array();
  for (const std::string& text : texts) out.push_back(text);
  return out;
}

json optional_text_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The pointer leads into `closings`, so it must not outlive the map or the entry. The key is
// copied to a string because this map type cannot be searched by a string view.
const terms::Closing* find_closing(const std::map<std::string, terms::Closing>& closings,
                                     std::string_view account) {
  const auto found = closings.find(std::string(account));
  return found == closings.end() ? nullptr : &found->second;
}

// Returns a copy, independent of the map. A text that is present but empty is returned as such,
// not as nothing.
std::optional<std::string> find_text(const std::map<std::string, std::string>& texts, std::string_view key) {
  const auto found = texts.find(std::string(key));
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

// A stored null comes back as a JSON null inside the optional, so it stays distinct from a missing
// member.
std::optional<json> stored_opened_on(const store::RowView& row) {
  const auto group = row.groups.find("correction");
  if (group == row.groups.end() || !group->second.is_object()) return std::nullopt;
  const auto opened_on = group->second.find("opened_on");
  if (opened_on == group->second.end()) return std::nullopt;
  return *opened_on;
}

std::expected<Decimal, base::DecimalError> change_difference(const Decimal& before, const Decimal& after) {
  // With 12.50 after and 3.125 before, the exact result 9.375 needs scale 3; a result at a lower
  // scale would have lost digits. An error from the subtraction itself skips the test below and is
  // returned unchanged.
  auto difference = after.sub(before);
  // The subtraction rounds when the exact difference does not fit at this scale: refuse that.
  if (difference && difference->scale() < std::max(before.scale(), after.scale())) {
    return std::unexpected(base::DecimalError(base::DecimalError::Kind::overflow));
  }
  return difference;
}

// The pointers lead into `statements`, so the map has to outlive the result.
std::vector<const periods::IssuedStatement*> run_statements_by_account(
    const std::map<std::string, periods::IssuedStatement>& statements, std::string_view run_id) {
  std::vector<const periods::IssuedStatement*> found;
  for (const auto& [id, statement] : statements) {
    if (statement.run == run_id) found.push_back(&statement);
  }
  // The sort is not stable, so the id is compared last to settle the order of statements with the
  // same account and version.
  std::ranges::sort(found, [](const periods::IssuedStatement* a, const periods::IssuedStatement* b) {
    return std::tie(a->account, a->version, a->id) < std::tie(b->account, b->version, b->id);
  });
  return found;
}

std::optional<std::uint32_t> highest_number_suffix(std::span<const periods::IssuedStatement* const> statements) {
  std::optional<std::uint32_t> highest;
  for (const periods::IssuedStatement* statement : statements) {
    const auto suffix = periods::trailing_number(statement->number);
    // Suffixes are compared as numbers, so 10 ranks above 9, which a text comparison would
    // reverse. Statements without one are passed over.
    if (suffix && (!highest || *suffix > *highest)) highest = suffix;
  }
  return highest;
}

}  // namespace tallyhand::statement
