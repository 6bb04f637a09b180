#include "imports/report_import.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/exact_cents.hpp"
#include "lines/lines_blob.hpp"
#include "lines/report_lines.hpp"
#include "lines/matching.hpp"
#include "lines/track_matcher.hpp"
#include "periods/authored.hpp"
#include "periods/label_settings.hpp"
#include "store/blob.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;
using reports::ReadingNote;

json import_group(const ImportRequest& request, const ReportReading& reading, const ReportBlobs& blobs) {
  json net_total = json::object();
  for (const auto& [currency, total] : reading.report.net_by_currency) net_total[currency] = total.to_string();
  json group{
      {"name", request.name},
      {"distributor", reading.report.distributor},
      {"template", template_label(reading.report)},
      {"rows", reading.lines},
      {"net_total", std::move(net_total)},
      {"supplementary", reading.report.supplementary},
      {"replaces", request.replaces ? json(*request.replaces) : json(nullptr)},
      {"fingerprint", reports::fingerprint_to_json(reading.fingerprint)},
  };
  name_file_blobs(blobs.file, group);
  blobs.lines.name_in(group);
  if (blobs.totals) group["line_totals_blob"] = *blobs.totals;
  return group;
}

const ReadingNote* first_note(const std::vector<ReadingNote>& notes, ReadingNote::Kind kind) {
  for (const ReadingNote& note : notes) {
    if (note.kind == kind) return &note;
  }
  return nullptr;
}

}  // namespace

std::string template_label(const reports::ParsedReport& report) {
  return fmt::format("{}@v{}", report.template_id, report.template_version);
}

ImportResult<ImportOutcome> import_report_rows(const ImportWorkspace& workspace, const ImportRequest& request,
                                              const ReportReading& reading, std::span<const store::Action> then) {
  const reports::ParsedReport& report = reading.report;
  if (!reading.blobs) return fail(PeriodsError::unreadable_row(request.id, "report"));
  ReportBlobs& blobs = *reading.blobs;
  // Every line's net and every currency's sum within the whole cents that every figure stays
  // exact in: past them a view would show another number, or 0.
  if (blobs.net_past_exact_range) return refuse(ReportRefusal::amounts_too_large);
  for (const auto& [currency, total] : report.net_by_currency) {
    if (!base::exact_cents(total)) return refuse(ReportRefusal::amounts_too_large);
  }
  // The workspace level that the compact lines need, asked before anything is recorded.
  auto level = periods::require_workspace_feature(workspace.db, lines::kCompactLinesLevel, "compact_lines");
  if (!level) return fail(PeriodsError::from_store(std::move(level.error())));

  // The blobs are recorded as present but not yet pinned: they are pinned (carried by backups)
  // once the report row that names them is committed, so that a refused commit leaves no pinned
  // blob that no row names. Recorded, they are no longer the reading's to remove.
  std::vector<std::pair<std::string, std::uint64_t>> kept;
  for (const lines::StoredLinesBlobs* written : {&blobs.file, &blobs.lines}) {
    for (std::size_t i = 0; i < written->ids.size(); ++i) kept.emplace_back(written->ids[i], written->sizes[i]);
  }
  if (blobs.totals) kept.emplace_back(*blobs.totals, blobs.totals_bytes);
  for (const auto& [blob, size] : kept) {
    if (auto registered = store::register_blob(workspace.db, blob, size, false); !registered) {
      return fail(PeriodsError::from_store(std::move(registered.error())));
    }
  }
  blobs.keep();

  store::Groups groups;
  groups.emplace("import", import_group(request, reading, blobs));
  const store::ContentHash content = store::content_hash(groups);
  std::vector<store::RowChange> put{store::RowChange::put("report", request.id, std::move(groups))};
  if (*level) put.push_back(std::move(**level));
  if (request.replaces) {
    put.push_back(store::RowChange::event("lifecycle_event", "report:" + *request.replaces, "replaced",
                                          json{{"by", request.id}}));
  }
  const store::RowChange lock = store::RowChange::freeze("report", request.id, content);
  std::vector<store::Action> actions{{"report.import", put}, {"report.lock", std::span(&lock, 1)}};
  actions.insert(actions.end(), then.begin(), then.end());
  const store::OpAuthor author{store::OpAuthor::Kind::user, request.author};
  // The reading's checks against the stored reports are made again under the write lock: a
  // second writer importing the same file at the same time finds the first one's report here.
  auto transaction = periods::begin_guarded_write(workspace.db);
  if (!transaction) return fail(std::move(transaction.error()));
  if (auto checked = check_reading_against_rows(workspace.db, request, reading); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto committed = periods::commit_authored_in(std::move(*transaction), {workspace.identity, author, request.now_ms},
                                               actions);
  if (!committed) return fail(std::move(committed.error()));
  // The report row now names the blobs: from here on they are kept.
  for (const auto& [blob, size] : kept) {
    if (auto pinned = store::register_blob(workspace.db, blob, size, true); !pinned) {
      return fail(PeriodsError::from_store(std::move(pinned.error())));
    }
  }

  ImportOutcome outcome;
  outcome.notices = report.notes;
  outcome.new_tracks = blobs.new_tracks;
  outcome.distributor = report.distributor;
  outcome.template_label = template_label(report);
  outcome.lines = static_cast<std::size_t>(reading.lines);
  outcome.unmatched = blobs.unmatched;
  return outcome;
}

ImportResult<ImportOutcome> import_with_known_format(const ImportWorkspace& workspace, const ImportRequest& request,
                                                     std::span<const reports::Template> templates) {
  auto reading = read_report_with_template(workspace, request, templates, false);
  if (!reading) return std::unexpected(std::move(reading.error()));
  return import_report_rows(workspace, request, *reading);
}

json import_summary_json(const ImportOutcome& outcome, bool with_corrections) {
  const auto count_of = [&](ReadingNote::Kind kind) -> std::uint64_t {
    const ReadingNote* note = first_note(outcome.notices, kind);
    return note == nullptr ? 0 : note->count;
  };
  const ReadingNote* summary_rows = first_note(outcome.notices, ReadingNote::Kind::non_sale_rows);
  json answer{
      {"distributor", outcome.distributor},
      {"lines", outcome.lines},
      {"new_tracks", outcome.new_tracks},
      {"notices", outcome.notices.size()},
      {"other_tables_left_out", count_of(ReadingNote::Kind::other_tables)},
      {"summary_rows_left_out", summary_rows == nullptr ? 0 : summary_rows->rows.size()},
      {"template", outcome.template_label},
      {"total_rows_left_out", count_of(ReadingNote::Kind::total_rows_matched)},
      {"uncertain_numbers", first_note(outcome.notices, ReadingNote::Kind::decimals_unclear) != nullptr},
      {"unmatched", outcome.unmatched},
  };
  if (with_corrections) answer["corrections"] = outcome.corrections;
  return answer;
}

}  // namespace tallyhand::imports
