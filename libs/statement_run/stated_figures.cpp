/*
 * Reads figures out of an account's JSON through one lookup, `figure_or_zero`, on which the other
 * two functions build. Since that lookup answers zero for whatever it cannot read, neither of them
 * has an error path of its own.
 */
#include "statement_run/stated_figures.hpp"

#include <nlohmann/json.hpp>

#include "statement_run/decimal_text.hpp"

namespace tallyhand::statement_run {

base::Decimal figure_or_zero(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return {};
  const auto figure = read_decimal_text(member->get_ref<const std::string&>());
  return figure ? *figure : base::Decimal{};
}

SettlementFigures read_settlement(const nlohmann::json& account) {
  if (account.is_object()) {
    const auto settlement = account.find("settlement");
    if (settlement != account.end() && settlement->is_object()) {
      return {figure_or_zero(*settlement, "due_now"), figure_or_zero(*settlement, "carried"),
              figure_or_zero(*settlement, "unrecouped_close")};
    }
  }
  // No second object test is needed here: an `account` that is no object gives three zeros through
  // `figure_or_zero`.
  return {figure_or_zero(account, "due"), figure_or_zero(account, "carried"),
          figure_or_zero(account, "unrecouped_close")};
}

statement::StatedFigures stated_figures(const nlohmann::json& account) {
  statement::StatedFigures figures;
  figures.earned = figure_or_zero(account, "earned");
  figures.recouped = figure_or_zero(account, "recouped");
  // With the header's example, `due` below becomes 100.00, while `read_settlement` would give
  // 20.00.
  figures.unrecouped_close = read_settlement(account).unrecouped_close;
  figures.due = figure_or_zero(account, "due");
  figures.carried = figure_or_zero(account, "carried");
  return figures;
}

}  // namespace tallyhand::statement_run
