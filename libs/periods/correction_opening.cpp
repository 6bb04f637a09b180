#include "periods/correction_opening.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "periods/authored.hpp"
#include "periods/race_checks.hpp"
#include "terms/label_text.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 9> kRefusalCodes = {
    "not_issued",         "imported_not_correctable", "reason_needed", "correction_not_open", "correction_changed",
    "nothing_to_correct", "period_blocked",           "correction_race", "bad_pin",
};

constexpr std::size_t kReasonLimit = 300;

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

// The refusal that names the race, unless no race stands or the run mends part of it.
std::optional<CorrectionRefused> race_refusal(const IssuedStatements& issued, std::string_view run_id) {
  const std::vector<std::string> racing = find_correction_races(issued);
  const std::vector<std::string> conflicts = find_correction_conflicts(issued);
  if (racing.empty() && conflicts.empty()) return std::nullopt;
  if (!racing_statements_of_run(issued, run_id).empty()) return std::nullopt;

  CorrectionRefused refused{CorrectionRefusal::correction_race, {}, conflicts, {}};
  for (const std::string& id : racing) {
    const auto found = issued.statements.find(id);
    refused.racing.emplace_back(id, found != issued.statements.end() ? found->second.run.value_or("") : "");
  }
  return refused;
}

PreparedCorrection existing(const OpenCorrection& open) { return PreparedCorrection{open.id, {}}; }

}  // namespace

std::vector<const IssuedStatement*> racing_statements_of_run(const IssuedStatements& issued, std::string_view run_id) {
  std::vector<const IssuedStatement*> out;
  if (!find_correction_conflicts(issued).empty()) return out;
  for (const std::string& id : find_correction_races(issued)) {
    const auto found = issued.statements.find(id);
    if (found != issued.statements.end() && found->second.run == run_id) out.push_back(&found->second);
  }
  return out;
}

std::string_view correction_refusal_code(CorrectionRefusal refusal) noexcept {
  const auto number = static_cast<std::size_t>(refusal);
  return number < kRefusalCodes.size() ? kRefusalCodes[number] : std::string_view("unknown");
}

std::optional<CorrectionRefusal> correction_refusal_from_number(int number) noexcept {
  if (number < 0 || number >= static_cast<int>(kRefusalCodes.size())) return std::nullopt;
  return static_cast<CorrectionRefusal>(number);
}

std::string CorrectionRefused::describe() const {
  std::string out(correction_refusal_code(refusal));
  if (refusal == CorrectionRefusal::period_blocked && !problems.empty()) {
    std::string listed;
    for (const std::string& problem : problems) listed += (listed.empty() ? "" : "; ") + problem;
    return out + ": the period's figures cannot be rebuilt: " + listed;
  }
  if (refusal != CorrectionRefusal::correction_race) return out;
  if (!racing.empty()) {
    std::vector<std::string> named;
    for (const auto& [statement, run] : racing) {
      named.push_back(run.empty() ? statement : fmt::format("{} of run {}", statement, run));
    }
    out += fmt::format(": issued from a version that a correction replaced: {}; correct the run of each first",
                       joined(named));
  }
  if (!conflicts.empty()) {
    out += fmt::format("{} replaced by two statements or more: {}", racing.empty() ? ":" : ";", joined(conflicts));
  }
  return out;
}

std::string CorrectionError::message() const {
  if (const auto* refusal = refused()) return refusal->describe();
  return failure()->message();
}

std::optional<std::string> checked_reason(std::string_view reason) {
  const std::string_view text = terms::trimmed(reason);
  const std::size_t count = terms::character_count(text);
  if (count == 0 || count > kReasonLimit) return std::nullopt;
  return std::string(text);
}

CorrectionId new_correction_id(const std::vector<IssuedCorrection>& corrections, std::string_view run_id) {
  std::uint64_t issued = records_matching_key(corrections, run_id).size();
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint32_t>::max();
  const auto number = static_cast<std::uint32_t>(std::min(issued + 1, kLast));
  return CorrectionId{fmt::format("corr-{}-{}", run_id, number), number};
}

json correction_to_json(std::string_view run_id, const base::Period& period, std::string_view reason,
                        const terms::Pins& pins, const terms::StoredDate& opened_on) {
  const OpenCorrection open{"", std::string(run_id), std::string(reason), period, pins};
  return open_correction_group(open, opened_on);
}

CorrectionResult<PreparedCorrection> prepare_correction(store::WorkspaceDb& db, std::string_view run_id,
                                                        std::string_view reason, const terms::StoredDate& opened_on) {
  auto history = load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));

  const auto run = history->runs.find(std::string(run_id));
  if (run == history->runs.end()) {
    auto imported = is_imported_statement(db, run_id);
    if (!imported) return std::unexpected(PeriodsError::from_store(std::move(imported.error())));
    return std::unexpected(*imported ? CorrectionRefusal::imported_not_correctable : CorrectionRefusal::not_issued);
  }

  auto trimmed = checked_reason(reason);
  if (!trimmed) return std::unexpected(CorrectionRefusal::reason_needed);

  auto issued = load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  if (auto refused = race_refusal(*issued, run_id)) return std::unexpected(std::move(*refused));

  for (const OpenCorrection& open : history->open_corrections) {
    if (open.run == run_id) return existing(open);
  }

  CorrectionId next = new_correction_id(history->corrections, run_id);
  store::Groups groups;
  groups.emplace("correction", correction_to_json(run_id, run->second.period, *trimmed, {}, opened_on));
  PreparedCorrection prepared{next.id, {}};
  prepared.changes.push_back(store::RowChange::put("correction", std::move(next.id), std::move(groups)));
  return prepared;
}

CorrectionResult<std::string> open_correction(store::WorkspaceDb& db, const store::DeviceIdentity& identity,
                                              std::string_view run_id, std::string_view reason,
                                              const terms::StoredDate& opened_on, std::string_view approval,
                                              std::uint64_t now_ms) {
  // Prepared under the write lock: of two openings at once, the second finds the first one open.
  auto transaction = begin_guarded_write(db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto prepared = prepare_correction(db, run_id, reason, opened_on);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (!prepared->changes.empty()) {
    const store::OpAuthor author{store::OpAuthor::Kind::user, std::string(approval)};
    auto committed = commit_authored_in(std::move(*transaction), {identity, author, now_ms}, "corrections.open",
                                        prepared->changes);
    if (!committed) return std::unexpected(std::move(committed.error()));
  }
  return std::move(prepared->id);
}

}  // namespace tallyhand::periods
