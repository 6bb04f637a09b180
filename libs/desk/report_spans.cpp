#include "desk/report_spans.hpp"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "store/read.hpp"
#include "terms/dates.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;

constexpr std::array<const char*, 6> kFingerprintMembers{"distributor", "file_hash",  "first_month",
                                                         "last_month",  "currencies", "supplementary"};

// The six members of a fingerprint in member order, from its object or its array form.
std::optional<std::array<const json*, 6>> fingerprint_members(const json& fingerprint) {
  std::array<const json*, 6> members{};
  if (fingerprint.is_array()) {
    if (fingerprint.size() != members.size()) return std::nullopt;
    for (std::size_t i = 0; i < members.size(); ++i) members[i] = &fingerprint[i];
    return members;
  }
  if (!fingerprint.is_object()) return std::nullopt;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto found = fingerprint.find(kFingerprintMembers[i]);
    if (found == fingerprint.end()) return std::nullopt;
    members[i] = &*found;
  }
  return members;
}

bool all_currency_codes(const json& value) {
  if (!value.is_array()) return false;
  for (const json& code : value) {
    if (!terms::read_currency_code(code)) return false;
  }
  return true;
}

// Whether the report's lifecycle events retire it.
std::expected<bool, store::StoreError> is_retired(store::WorkspaceDb& db, const std::string& report_id) {
  auto events = store::read_events(db, "lifecycle_event", "report:" + report_id);
  if (!events) return std::unexpected(std::move(events.error()));
  for (const store::Event& event : *events) {
    if (event.kind == "removed" || event.kind == "replaced") return true;
  }
  return false;
}

}  // namespace

std::optional<ReportSpan> fingerprint_span(const json& import_group) {
  if (!import_group.is_object()) return std::nullopt;
  const auto fingerprint = import_group.find("fingerprint");
  if (fingerprint == import_group.end()) return std::nullopt;
  const auto members = fingerprint_members(*fingerprint);
  if (!members) return std::nullopt;
  const auto& [distributor, file_hash, first_month, last_month, currencies, supplementary] = *members;
  if (!distributor->is_string() || !file_hash->is_string() || !supplementary->is_boolean()) return std::nullopt;
  if (!all_currency_codes(*currencies)) return std::nullopt;
  const auto first = terms::read_year_month(*first_month);
  const auto last = terms::read_year_month(*last_month);
  if (!first || !last) return std::nullopt;
  return ReportSpan{*first, *last};
}

std::expected<std::vector<ReportSpan>, store::StoreError> list_reports(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "report");
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<ReportSpan> spans;
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "report", id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row || (*row)->deleted || !(*row)->frozen) continue;
    auto retired = is_retired(db, id);
    if (!retired) return std::unexpected(std::move(retired.error()));
    if (*retired) continue;
    const auto import = (*row)->groups.find("import");
    if (import == (*row)->groups.end()) continue;
    if (auto span = fingerprint_span(import->second)) spans.push_back(*span);
  }
  return spans;
}

}  // namespace tallyhand::desk
