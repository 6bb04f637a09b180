/*
 * Turns approved mapping rows into usable templates, derives the ids of newly taught ones, lists
 * them for the settings and records that one is forgotten. Loading filters the rows, and the
 * settings list then adds to each loaded format a summary and its earliest approval before
 * sorting. Forgetting appends an event on a separate lifecycle row, which the next load finds and
 * takes as the reason to skip the mapping. Store failures are converted to PeriodsError and end
 * the operation, whereas unusable rows are just skipped.
 */
#include "imports/taught_formats.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "reports/normalise.hpp"
#include "reports/template_store.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

constexpr std::string_view kMappingTable = "mapping";
constexpr std::size_t kSlugLength = 32;

// Both the writing and the reading of the "forgotten" event build their key here. If the two
// differed, a forgotten format would stay in use.
std::string lifecycle_row(std::string_view mapping_id) { return "mapping:" + std::string(mapping_id); }

json first_header(const reports::Template& tmpl, reports::ReportColumn role) {
  const auto names = tmpl.columns.find(role);
  if (names == tmpl.columns.end() || names->second.empty()) return nullptr;
  return names->second.front();
}

// The time and actor of the earliest approval of a mapping row (the first listed on a tie).
std::expected<std::pair<json, json>, PeriodsError> first_approval(store::WorkspaceDb& db, const std::string& id) {
  auto ops = store::read_authored_ops(db, store::RowRef{std::string(kMappingTable), id}, SIZE_MAX);
  if (!ops) return std::unexpected(PeriodsError::from_store(std::move(ops.error())));
  // Points into the list held by ops, which lives until the function returns, so the entry can be
  // read after the loop.
  const store::HistoryEntry* earliest = nullptr;
  for (const store::HistoryEntry& op : *ops) {
    if (op.action != "mapping.approve") continue;
    // The strict comparison keeps the entry seen first on a tie: for approvals at 50, 20 and 20,
    // the second entry wins.
    if (earliest == nullptr || op.time_ms < earliest->time_ms) earliest = &op;
  }
  if (earliest == nullptr) return std::pair<json, json>{nullptr, nullptr};
  return std::pair<json, json>{earliest->time_ms, earliest->author};
}

}  // namespace

// One such event is enough, whatever other events the row holds or in which order they came, so no
// later event brings the format back.
std::expected<bool, PeriodsError> is_forgotten(store::WorkspaceDb& db, std::string_view mapping_id) {
  auto events = store::read_events(db, "lifecycle_event", lifecycle_row(mapping_id));
  if (!events) return std::unexpected(PeriodsError::from_store(std::move(events.error())));
  return std::ranges::any_of(*events, [](const store::Event& event) { return event.kind == "forgotten"; });
}

std::expected<std::vector<TaughtFormat>, PeriodsError> load_taught_formats(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, kMappingTable);
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  std::vector<TaughtFormat> formats;
  for (std::string& id : *ids) {
    auto row = store::read_row(db, kMappingTable, id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    // The checks on the row itself come first, so the events are read only for rows that hold a
    // readable template.
    if (!*row || !(*row)->frozen) continue;
    const auto group = (*row)->groups.find("template");
    if (group == (*row)->groups.end()) continue;
    auto tmpl = reports::read_stored_template(group->second);
    if (!tmpl) continue;
    auto forgotten = is_forgotten(db, id);
    if (!forgotten) return std::unexpected(std::move(forgotten.error()));
    if (*forgotten) continue;
    // The id is moved out only now, after is_forgotten has made its last use of it.
    formats.push_back({std::move(id), std::move(*tmpl)});
  }
  return formats;
}

std::string distributor_slug(std::string_view distributor) {
  std::string slug;
  std::size_t pos = 0;
  while (pos < distributor.size()) {
    // Lower-casing one character can give several, so each result is tested on its own. With "Foo
    // & Bar Ltd.", the space, "&" and space add a single "-", giving "foo-bar-ltd" once the last
    // "-" is trimmed.
    const reports::CaseMapping lowered = reports::lower_case_of(reports::next_char(distributor, pos));
    for (char32_t c : lowered.view()) {
      if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
        slug.push_back(static_cast<char>(c));
      } else if (!slug.empty() && slug.back() != '-') {
        slug.push_back('-');
      }
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // The slug holds only ASCII by now, so cutting it by bytes cannot split a character.
  if (slug.size() > kSlugLength) slug.resize(kSlugLength);
  return slug.empty() ? "distributor" : slug;
}

std::string template_text_hash(const reports::Template& tmpl) {
  return base::blake3_hex(reports::template_json_text(tmpl));
}

std::string taught_template_id(std::string_view distributor, std::string_view text_hash) {
  return "label-" + distributor_slug(distributor) + "-" + std::string(text_hash.substr(0, 10));
}

// The report id is part of the hashed text, so the same template taught from two reports gets two
// mapping ids, although its template id is the same for both.
std::string mapping_id_of(std::string_view text_hash, std::string_view report_id) {
  const std::string text = std::string(text_hash) + ":" + std::string(report_id);
  return "mapping-" + base::blake3_hex(text).substr(0, 16);
}

std::string template_label(const reports::Template& tmpl) {
  return tmpl.id + "@v" + std::to_string(tmpl.version);
}

json format_summary(const reports::Template& tmpl) {
  json currency = nullptr;
  // The value is passed on only for a fixed currency; for any other source the member stays null.
  if (tmpl.currency.from == reports::Source::From::fixed) currency = tmpl.currency.value;
  return json{{"distributor", tmpl.distributor},
              {"amount", first_header(tmpl, reports::ReportColumn::net)},
              {"currency", std::move(currency)},
              {"currency_column", first_header(tmpl, reports::ReportColumn::currency)}};
}

std::expected<json, PeriodsError> taught_formats_view(store::WorkspaceDb& db) {
  auto formats = load_taught_formats(db);
  if (!formats) return std::unexpected(std::move(formats.error()));
  std::vector<json> listed;
  for (const TaughtFormat& format : *formats) {
    // A format without a recorded approval is still listed, with null for both the time and the
    // actor.
    auto approval = first_approval(db, format.mapping_id);
    if (!approval) return std::unexpected(std::move(approval.error()));
    json entry = format_summary(format.tmpl);
    entry["id"] = format.mapping_id;
    entry["template"] = template_label(format.tmpl);
    entry["taught_at_ms"] = std::move(approval->first);
    entry["taught_by"] = std::move(approval->second);
    listed.push_back(std::move(entry));
  }
  // Null times sort after real ones, and two nulls compare as equal, which keeps the ordering
  // consistent as the sort requires. Times of null, 30 and 10 come out as 10, 30, null. The sort
  // is stable so that ties keep the order in which the formats were loaded.
  std::ranges::stable_sort(listed, [](const json& a, const json& b) {
    const json& at = a["taught_at_ms"];
    const json& bt = b["taught_at_ms"];
    if (at.is_null() || bt.is_null()) return !at.is_null() && bt.is_null();
    return at.get<std::uint64_t>() < bt.get<std::uint64_t>();
  });
  // Starting from an explicit array makes an empty list answer as [] and not as null.
  json answer = json::array();
  for (json& entry : listed) answer.push_back(std::move(entry));
  return answer;
}

store::RowChange forget_mapping_change(std::string_view mapping_id, std::string_view author) {
  return store::RowChange::event("lifecycle_event", lifecycle_row(mapping_id), "forgotten", json{{"by", author}});
}

// Unlike loading, this does not look at the template, so an approved row whose template no longer
// reads can still be forgotten. The check for an earlier event keeps a repeated request from
// adding a second one.
std::expected<Forgotten, PeriodsError> forget_mapping(const periods::Writer& writer, std::string_view mapping_id) {
  auto row = store::read_row(writer.db, kMappingTable, mapping_id);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  if (!*row || !(*row)->frozen) return Forgotten::not_found;
  auto forgotten = is_forgotten(writer.db, mapping_id);
  if (!forgotten) return std::unexpected(std::move(forgotten.error()));
  if (*forgotten) return Forgotten::not_found;
  // The span passed to the commit points at this local, so it has to stay alive until the call
  // returns.
  const store::RowChange change = forget_mapping_change(mapping_id, writer.author.name);
  auto committed = store::commit_changes(writer.db, writer.identity, store::Stream::authored, writer.author,
                                         "mapping.forget", writer.time_ms, std::span(&change, 1));
  if (!committed) return std::unexpected(PeriodsError::from_commit(std::move(committed.error())));
  return Forgotten::forgotten;
}

}  // namespace tallyhand::imports
