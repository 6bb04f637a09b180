#include "statement_run/pot_closings.hpp"

#include "base/json_text.hpp"

namespace tallyhand::statement_run {

using json = nlohmann::json;

std::expected<std::vector<terms::PotClosing>, periods::PeriodsError> load_pot_closings(
    const periods::StatementHistory& history, std::string_view run) {
  for (auto it = history.corrections.rbegin(); it != history.corrections.rend(); ++it) {
    if (it->run != run || it->route == periods::CorrectionRoute::next_statement) continue;
    if (it->pot_closings) return *it->pot_closings;
    break;
  }
  const auto found = history.runs.find(std::string(run));
  if (found == history.runs.end()) return std::vector<terms::PotClosing>{};
  return read_run_pot_closings(run, found->second.group);
}

std::expected<std::vector<terms::PotClosing>, periods::PeriodsError> read_run_pot_closings(std::string_view run,
                                                                                          const json& group) {
  const auto unreadable = [&] { return std::unexpected(periods::PeriodsError::unreadable_row(std::string(run), "statement_run")); };
  if (!group.is_object()) return unreadable();
  const auto closings = group.find("pot_closings");
  if (closings == group.end()) return unreadable();
  auto read = terms::read_pot_closing(*closings);
  if (!read) return unreadable();
  return std::move(*read);
}

std::optional<json> parse_stored_json(std::string_view bytes) {
  json value = base::parse_json_text(bytes);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

json statement_member(const json& value) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find("statement");
  return found == value.end() ? json(nullptr) : *found;
}

}  // namespace tallyhand::statement_run
