#include "imports/report_import.hpp"

#include <future>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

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

// The blobs are recorded as present but not yet pinned: they are pinned (carried by backups)
// once the report row that names them is committed, so that a refused commit leaves no pinned
// blob that no row names.

std::size_t count_unmatched(const reports::ParsedReport& report, const lines::MatchedLines& matched) {
  if (report.supplementary) return 0;
  std::size_t unmatched = 0;
  for (std::size_t i = 0; i < matched.size(); ++i) {
    const lines::LineMatch::Kind kind = matched.matches()[i].kind;
    const bool unresolved = kind == lines::LineMatch::Kind::unmatched || kind == lines::LineMatch::Kind::unmatched_album;
    if (unresolved && matched.lines()[i].kind != reports::LineKind::fee) ++unmatched;
  }
  return unmatched;
}

json import_group(const ImportRequest& request, const ReportReading& reading, const std::string& file_blob,
                  const lines::StoredLinesBlobs& lines_blobs) {
  json net_total = json::object();
  for (const auto& [currency, total] : reading.report.net_by_currency) net_total[currency] = total.to_string();
  json group{
      {"name", request.name},
      {"distributor", reading.report.distributor},
      {"template", template_label(reading.report)},
      {"file_blob", file_blob},
      {"rows", reading.report.lines.size()},
      {"net_total", std::move(net_total)},
      {"supplementary", reading.report.supplementary},
      {"replaces", request.replaces ? json(*request.replaces) : json(nullptr)},
      {"fingerprint", reports::fingerprint_to_json(reading.fingerprint)},
  };
  lines_blobs.name_in(group);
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
  // The workspace level that the compact lines need, asked before anything is written.
  auto level = periods::require_workspace_feature(workspace.db, lines::kCompactLinesLevel, "compact_lines");
  if (!level) return fail(PeriodsError::from_store(std::move(level.error())));

  // Both kinds of blob are hashed, sealed and written on threads of their own (the blob store
  // takes no lock of the database) while the lines are matched here; they are recorded once both
  // are done, before any failure is answered, so that no file is left unrecorded.
  auto file_put = std::async(std::launch::async, [&] { return store::put_blob(workspace.blobs, request.file); });
  auto lines_put = std::async(std::launch::async, [&] { return lines::store_report_lines(workspace.blobs, report.lines); });
  std::size_t new_tracks = 0;
  std::size_t unmatched = 0;
  auto index = lines::load_track_index(workspace.db);
  if (index) {
    // Only the counts are kept: the matches go before the blobs are recorded.
    const lines::MatchedLines matched =
        lines::match_report_lines(request.id, report.distributor, report.lines, *index);
    new_tracks = lines::isrcs_not_in_catalogue(matched).size();
    unmatched = count_unmatched(report, matched);
  }
  auto file_blob = file_put.get();
  auto lines_stored = lines_put.get();
  if (file_blob) {
    if (auto registered = store::register_blob(workspace.db, *file_blob, request.file.size(), false); !registered) {
      return fail(PeriodsError::from_store(std::move(registered.error())));
    }
  }
  if (lines_stored) {
    for (std::size_t i = 0; i < lines_stored->ids.size(); ++i) {
      if (auto registered = store::register_blob(workspace.db, lines_stored->ids[i], lines_stored->sizes[i], false);
          !registered) {
        return fail(PeriodsError::from_store(std::move(registered.error())));
      }
    }
  }
  if (!index) return fail(PeriodsError::from_store(std::move(index.error())));
  if (!file_blob) return fail(PeriodsError::from_store(std::move(file_blob.error())));
  if (!lines_stored) {
    const store::StoreError* failure = lines_stored.error().store_error();
    return fail(failure != nullptr
                    ? PeriodsError::from_store(*failure)
                    : PeriodsError::report_file(periods::ReportFileError::text_table(lines_stored.error().message())));
  }

  store::Groups groups;
  groups.emplace("import", import_group(request, reading, *file_blob, *lines_stored));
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
  std::vector<std::pair<std::string, std::uint64_t>> kept{{*file_blob, request.file.size()}};
  for (std::size_t i = 0; i < lines_stored->ids.size(); ++i) kept.emplace_back(lines_stored->ids[i], lines_stored->sizes[i]);
  for (const auto& [blob, size] : kept) {
    if (auto pinned = store::register_blob(workspace.db, blob, size, true); !pinned) {
      return fail(PeriodsError::from_store(std::move(pinned.error())));
    }
  }

  ImportOutcome outcome;
  outcome.notices = report.notes;
  outcome.new_tracks = new_tracks;
  outcome.distributor = report.distributor;
  outcome.template_label = template_label(report);
  outcome.lines = report.lines.size();
  outcome.unmatched = unmatched;
  return outcome;
}

ImportResult<ImportOutcome> import_with_known_format(const ImportWorkspace& workspace, const ImportRequest& request,
                                                     std::span<const reports::Template> templates) {
  auto reading = read_report_with_template(workspace.db, request, templates, false);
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
