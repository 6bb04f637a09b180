/*
 * Turns the bytes of a report file into a ReportReading: a template is chosen, the lines are
 * parsed and given to a blob writer along with the track index, and the file is stored beside
 * them. A text source goes straight to read_text_report; anything else passes through
 * read_archive_or_whole, which streams a single text member and hands the rest to
 * read_whole_report. Both readers share layout_of, reading_answers and check_not_imported, but the
 * streaming one writes its blobs before the duplicate check and the whole one after it. Failures
 * travel as ImportError, and small helpers decide whether one becomes a refusal, a report-file
 * error or a store error.
 */
#include "imports/report_reading.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/decimal_sum.hpp"
#include "base/exact_cents.hpp"
#include "imports/report_view.hpp"
#include "lines/track_matcher.hpp"
#include "periods/label_settings.hpp"
#include "reports/archive_member.hpp"
#include "reports/file.hpp"
#include "reports/layout.hpp"
#include "reports/template_choice.hpp"
#include "reports/totals.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using periods::PeriodsError;
using periods::ReportFileError;
using reports::ReportError;
using json = nlohmann::json;

std::unexpected<ImportError> store_failure(store::StoreError error) {
  return fail(PeriodsError::from_store(std::move(error)));
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added kind. Kinds about rows or cells pass on only how many there are, not which.
ReportFileError report_file_failure(const ReportError& error) {
  switch (error.kind()) {
    case ReportError::Kind::empty_file: return ReportFileError::empty_file();
    case ReportError::Kind::archive_unreadable: return ReportFileError::archive(error.text());
    case ReportError::Kind::workbook_unreadable: return ReportFileError::spreadsheet(error.text());
    case ReportError::Kind::text_unreadable: return ReportFileError::text_table(error.text());
    case ReportError::Kind::no_table: return ReportFileError::no_table_in_archive();
    case ReportError::Kind::archive_too_large: return ReportFileError::archive_too_large(error.unpacked_bytes());
    case ReportError::Kind::template_invalid: return ReportFileError::template_not_valid(error.text());
    case ReportError::Kind::no_header_row: return ReportFileError::no_header_row();
    case ReportError::Kind::unreadable_cells: return ReportFileError::unreadable_cells(error.cells().size());
    case ReportError::Kind::answer_needed: return ReportFileError::template_question(error.text());
    case ReportError::Kind::unproven_totals: return ReportFileError::totals_without_proof(error.row_numbers().size());
    case ReportError::Kind::track_totals: return ReportFileError::track_rows_as_totals(error.row_numbers().size());
    case ReportError::Kind::tracks_after_total:
      return ReportFileError::track_rows_after_total(error.row_numbers().size());
    case ReportError::Kind::too_large: return ReportFileError::too_large(error.message());
    case ReportError::Kind::not_a_table: return ReportFileError::not_a_table(error.text());
    // Has no report-file failure of its own, so it leaves the switch and becomes a text-table
    // failure carrying the full message.
    case ReportError::Kind::bad_currency: break;
  }
  return ReportFileError::text_table(error.message());
}

namespace {

std::unexpected<ImportError> file_failure(ReportFileError error) {
  return fail(PeriodsError::report_file(std::move(error)));
}

// The refusal a failed line reading maps to, or its report-file failure.
std::unexpected<ImportError> lines_failure(const ReportError& error) {
  switch (error.kind()) {
    case ReportError::Kind::answer_needed:
      // Only the exact text "currency" asks for a currency; an answer_needed error with another
      // text is taken as a question about the month.
      return refuse(error.text() == "currency" ? ReportRefusal::needs_currency : ReportRefusal::needs_month);
    case ReportError::Kind::unproven_totals: return refuse(ReportRefusal::total_rows);
    case ReportError::Kind::track_totals: return refuse(ReportRefusal::track_totals);
    case ReportError::Kind::tracks_after_total: return refuse(ReportRefusal::lines_after_total);
    default: return file_failure(report_file_failure(error));
  }
}

// Step 1: a replaced report whose months an issued run covers is refused unless the import
// carries the corrections.
std::expected<void, ImportError> check_replaced(store::WorkspaceDb& db, const std::string& replaced) {
  auto row = store::read_row(db, "report", replaced);
  if (!row) return store_failure(std::move(row.error()));
  // With no row, no import group or no readable fingerprint there are no months to compare, so the
  // replacement is let through.
  if (!*row) return {};
  const auto import = (*row)->groups.find("import");
  if (import == (*row)->groups.end()) return {};
  const auto fingerprint = reports::read_stored_fingerprint(import->second);
  if (!fingerprint) return {};
  auto overlaps = report_overlaps_issued(db, fingerprint->first_month, fingerprint->last_month);
  if (!overlaps) return fail(std::move(overlaps.error()));
  if (*overlaps) return refuse(ReportRefusal::replaces_issued);
  return {};
}

// Three parallel vectors: position i in each belongs to the same report. check_not_imported relies
// on this when it turns a fingerprint's position into an id.
struct Earlier {
  std::vector<std::string> ids;
  std::vector<reports::StoredFingerprint> fingerprints;
  std::vector<json> net_totals;  // each report's "net_total", as stored
};

// Step 10: the reports a new file is compared with. A removed report is left out, and so is the
// replaced one; an unfinished import of this very report (its row put, never frozen) is left
// out too, so that importing the file again completes it.
ImportResult<Earlier> earlier_reports(store::WorkspaceDb& db, const ImportRequest& request) {
  auto ids = store::list_row_ids(db, "report");
  if (!ids) return store_failure(std::move(ids.error()));
  Earlier earlier;
  for (std::string& id : *ids) {
    // Skipped before its events or row are read, so a replacement is never reported as a duplicate
    // of the report it replaces.
    if (request.replaces && id == *request.replaces) continue;
    auto events = store::read_events(db, "lifecycle_event", "report:" + id);
    if (!events) return store_failure(std::move(events.error()));
    // One "removed" event anywhere in the list is enough; later events do not bring the report
    // back into the comparison.
    const bool removed = std::ranges::any_of(*events, [](const store::Event& event) { return event.kind == "removed"; });
    if (removed) continue;
    auto row = store::read_row(db, "report", id);
    if (!row) return store_failure(std::move(row.error()));
    if (!*row) continue;
    // Both conditions matter: a frozen row under the request's own id stays in the comparison, and
    // so does an unfrozen row of another report.
    if (id == request.id && !(*row)->frozen) continue;
    const auto import = (*row)->groups.find("import");
    if (import == (*row)->groups.end()) continue;
    auto fingerprint = reports::read_stored_fingerprint(import->second);
    if (!fingerprint) continue;
    // The id is moved out only here, after its last use in this pass. From this point all three
    // vectors must grow together, with no way to skip between the pushes.
    earlier.ids.push_back(std::move(id));
    earlier.fingerprints.push_back(std::move(*fingerprint));
    const auto totals = import->second.find("net_total");
    // A report without stored totals still adds an empty object, which keeps the positions aligned
    // and adds nothing to the sums.
    earlier.net_totals.push_back(totals != import->second.end() ? *totals : json::object());
  }
  return earlier;
}

// Whether every currency's sum of the reports' net amounts, the new report's with the others',
// stays within the whole cents every figure is exact in. Each view of a period (the month's
// money in, the year's report, the statements) adds up a part of the same reports' amounts, so
// holding the sum of their sizes there holds every such sum, as a report's own sum is held.
bool sums_stay_exact(const Earlier& earlier, const std::map<std::string, base::Decimal>& net_by_currency) {
  // Only the new report's currencies are visited, since a currency it does not carry gains nothing
  // from this import.
  for (const auto& [currency, total] : net_by_currency) {
    base::DecimalSum sum;
    // Sizes are added, not signed amounts: 100 and -100 count as 200, so a refund cannot hide how
    // large a partial sum may get.
    sum.add(total.abs());
    for (const json& totals : earlier.net_totals) {
      if (!totals.is_object()) continue;
      const auto value = totals.find(currency);
      // A total that is missing, not a string or not parsable as a decimal is left out of the sum
      // and does not fail the check.
      if (value == totals.end() || !value->is_string()) continue;
      if (const auto amount = base::Decimal::parse(value->get_ref<const std::string&>())) sum.add(amount->abs());
    }
    const auto whole = sum.value();
    // Two ways to fail: the running sum has no value to give, or its value is not exact in cents.
    // One failing currency is enough to refuse.
    if (!whole || !base::exact_cents(*whole)) return false;
  }
  return true;
}

// Step 8: the first earlier report of the same file or of the same distributor and months; then
// the sums of the reports' amounts with this one's.
ImportResult<void> check_not_imported(store::WorkspaceDb& db, const ImportRequest& request,
                                      const reports::StoredFingerprint& fingerprint,
                                      const std::map<std::string, base::Decimal>& net_by_currency) {
  auto earlier = earlier_reports(db, request);
  if (!earlier) return std::unexpected(std::move(earlier.error()));
  const auto found = reports::find_duplicate_fingerprints(earlier->fingerprints, fingerprint);
  // The sums are tested only when no duplicate is found, so a file imported twice is answered with
  // the earlier report's id and not with amounts_too_large.
  if (found.empty()) {
    if (!sums_stay_exact(*earlier, net_by_currency)) return refuse(ReportRefusal::amounts_too_large);
    return {};
  }
  const reports::DuplicateFinding& first = found.front();
  const ReportRefusal refusal =
      first.kind == reports::DuplicateKind::same_file ? ReportRefusal::same_file : ReportRefusal::same_period;
  // The position counts within earlier->fingerprints, and the same position in ids names the
  // report.
  return refuse(refusal, earlier->ids[first.position]);
}

}  // namespace

// The result points into `templates`, so it may be used only while that span's storage lives.
std::vector<const reports::Template*> find_competing_templates(std::span<const reports::Template> templates,
                                                               const reports::ReportTable& table,
                                                               const reports::Template& chosen) {
  std::vector<const reports::Template*> others;
  if (chosen.header.empty()) return others;
  for (const reports::Template& other : templates) {
    // The chosen template is told apart by id, not by address, so another entry carrying the same
    // id does not count as a competitor.
    if (other.header.empty() || other.id == chosen.id) continue;
    if (reports::recognise_table_layout(table, other)) others.push_back(&other);
  }
  return others;
}

ImportResult<void> check_reading_against_rows(store::WorkspaceDb& db, const ImportRequest& request,
                                              const ReportReading& reading) {
  // The flag comes from the reading itself, so a reading made with corrections is not refused here
  // for the very months it was allowed to replace.
  if (!reading.carries_corrections && request.replaces) {
    if (auto checked = check_replaced(db, *request.replaces); !checked) return checked;
  }
  return check_not_imported(db, request, reading.fingerprint, reading.report.net_by_currency);
}

namespace {

// A source that could not be read: a file error naming why.
std::unexpected<ImportError> source_failure(const reports::ByteSource& source) {
  return store_failure(store::StoreError::file(source.failure()));
}

std::unexpected<ImportError> reading_failure(const reports::StreamedReadError& error,
                                             const reports::ByteSource& source) {
  // The error is a variant: a ReportError says what is wrong with the content, and anything else
  // is taken as the source failing, which is then asked for its reason.
  if (const auto* report = std::get_if<ReportError>(&error)) return file_failure(report_file_failure(*report));
  return source_failure(source);
}

std::unexpected<ImportError> lines_store_failure(const lines::StoredLinesError& error) {
  // A null pointer means that the failure did not come from the store; its message is then
  // reported as a text-table failure.
  const store::StoreError* failure = error.store_error();
  return fail(failure != nullptr ? PeriodsError::from_store(*failure)
                                 : PeriodsError::report_file(ReportFileError::text_table(error.message())));
}

std::unexpected<ImportError> file_store_failure(const BlobWriteFailure& error, const reports::ByteSource& source) {
  // When no store error is set, the write stopped because the source could not be read, so the
  // reason is taken from the source.
  if (error.store) return store_failure(*error.store);
  return source_failure(source);
}

// The label's answers of a reading: the request's, and the label's country when it gives none.
ImportResult<reports::ReadingAnswers> reading_answers(store::WorkspaceDb& db, const ImportRequest& request) {
  std::optional<std::string> country = request.country;
  // The database is read only when the request names no country; a country in the request wins
  // over the label's.
  if (!country) {
    auto label = periods::label_country(db);
    if (!label) return store_failure(std::move(label.error()));
    country = std::move(*label);
  }
  return reports::ReadingAnswers{request.currency, std::move(country), request.sale_month};
}

// Steps 4: the template that recognises the table, and no other that does.
ImportResult<reports::TableLayout> layout_of(std::span<const reports::Template> templates,
                                             const reports::ReportTable& table) {
  auto layout = reports::best_template_for_table(templates, table);
  if (!layout) return refuse(ReportRefusal::not_recognised);
  // Even the best match is refused if another template also fits the table, because the two could
  // read the same columns differently.
  if (!find_competing_templates(templates, table, *layout->template_).empty()) {
    return refuse(ReportRefusal::formats_disagree);
  }
  return std::move(*layout);
}

// The text table read as it streams, and the file it is the table of: the text itself, or the
// archive whose one member it is.
struct StreamedText {
  // Both sources are held by reference, so they must outlive the read. For a plain text file they
  // are the same object; for an archive, `text` is the member and `file` the archive around it.
  const reports::ByteSource& text;
  reports::TextForm form;
  const reports::ByteSource& file;
  std::optional<std::string> archive_member;
};

// A text table, read as it streams: its first rows for the header and the formats, then its
// rows read twice into lines written into their blobs as they come, then the file.
ImportResult<ReportReading> read_text_report(const ImportWorkspace& workspace, const ImportRequest& request,
                                             const StreamedText& streamed,
                                             std::span<const reports::Template> templates,
                                             bool carries_corrections) {
  const reports::ByteSource& source = streamed.text;
  reports::TextFileRows rows(source, streamed.form);
  // Chosen before any row is read, because the header rows taken below and both later passes go
  // through this same object.
  if (auto delimiter = rows.choose_delimiter(); !delimiter) return reading_failure(delimiter.error(), source);
  reports::ReportTable head;
  auto looked = rows.each_row([&](std::size_t, reports::TableRow row) {
    head.rows.push_back(row);
    // Answering false ends the pass. The row is added before the count is tested, so with a limit
    // of 3 the third row is kept and no fourth is asked for.
    return head.rows.size() < reports::kHeaderRowsLooked;
  });
  if (!looked) return file_failure(report_file_failure(looked.error()));
  // A result without an error can still be false, which is treated as the source failing and not
  // as a fault in the table.
  if (!*looked) return source_failure(source);
  if (head.rows.empty()) return file_failure(ReportFileError::no_table_in_archive());
  // A text file is a single table, so index 0 is accepted and 1 or more is refused, as an index
  // past the end is in read_whole_report.
  if (request.table && *request.table >= 1) return refuse(ReportRefusal::several_tables);
  // Set before layout_of, so that recognition sees the member's name along with the rows.
  head.archive_member = streamed.archive_member;

  auto layout = layout_of(templates, head);
  if (!layout) return std::unexpected(std::move(layout.error()));
  auto answers = reading_answers(workspace.db, request);
  if (!answers) return std::unexpected(std::move(answers.error()));
  auto index = lines::load_track_index(workspace.db);
  if (!index) return store_failure(std::move(index.error()));

  const reports::Template& format = *layout->template_;
  // Shared ownership lets the finished reading carry the blobs out. On an early return this is the
  // last owner. It is declared before the writer, which uses it by reference and so is destroyed
  // first.
  auto blobs = std::make_shared<ReportBlobs>(workspace.db, workspace.blobs);
  LinesIntoBlobs into(*blobs, request.id, format.distributor, format.supplementary, *index);
  auto read = reports::read_streamed_lines(*layout, rows, *answers, into);
  if (!read) {
    // The order decides the answer: a fault in the report's content comes first, then a failure of
    // the blob writer, and only if neither is set is the source blamed.
    if (const auto* error = std::get_if<ReportError>(&read.error())) return lines_failure(*error);
    if (into.failure()) return lines_store_failure(*into.failure());
    return source_failure(source);
  }
  // This dereference, like the one in read_whole_report, relies on the writer having its failure
  // set whenever finish() answers false.
  if (!into.finish()) return lines_store_failure(*into.failure());

  const reports::TotalCheck total = reports::check_report_total(read->report);
  // Only `differs` refuses; every other outcome of the check lets the import go on.
  if (total.outcome == reports::TotalCheck::Outcome::differs) return refuse(ReportRefusal::total_differs);
  // The months come from the writer, which saw the lines go by, because a streamed report holds no
  // lines to look through afterwards.
  if (read->lines == 0 || !into.first_month() || !into.last_month()) return refuse(ReportRefusal::no_lines);

  // Must come before the fingerprint, which takes the file's hash from the blobs.
  if (auto stored = store_file(streamed.file, *blobs); !stored) return file_store_failure(stored.error(), streamed.file);
  reports::StoredFingerprint fingerprint =
      reports::fingerprint_with(read->report, blobs->file_hash, *into.first_month(), *into.last_month());
  if (auto checked = check_not_imported(workspace.db, request, fingerprint, read->report.net_by_currency); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return ReportReading{std::move(read->report), std::move(fingerprint), carries_corrections, read->lines,
                       std::move(blobs)};
}

// A workbook or an archive, read whole: its tables, the chosen one's lines, then the blobs of
// both.
ImportResult<ReportReading> read_whole_report(const ImportWorkspace& workspace, const ImportRequest& request,
                                              std::span<const std::uint8_t> file,
                                              std::span<const reports::Template> templates,
                                              bool carries_corrections) {
  auto tables = reports::read_report_table(file);
  if (!tables) return file_failure(report_file_failure(tables.error()));
  if (tables->empty()) return file_failure(ReportFileError::no_table_in_archive());

  // Table 0 is used when no index is given, but only if it is the sole table.
  std::size_t chosen_table = 0;
  if (request.table) {
    // With 2 tables, indexes 0 and 1 are accepted and 2 is refused.
    if (*request.table >= tables->size()) return refuse(ReportRefusal::several_tables);
    chosen_table = *request.table;
  } else if (tables->size() > 1) {
    return refuse(ReportRefusal::several_tables);
  }
  const reports::ReportTable& table = (*tables)[chosen_table];

  auto layout = layout_of(templates, table);
  if (!layout) return std::unexpected(std::move(layout.error()));
  auto answers = reading_answers(workspace.db, request);
  if (!answers) return std::unexpected(std::move(answers.error()));
  auto parsed = reports::recognise_columns(*layout, table, *answers);
  if (!parsed) return lines_failure(parsed.error());
  if (tables->size() > 1) {
    // The size has to be read before the tables are cleared below. A file of 3 tables gets a note
    // that counts 2.
    parsed->notes.push_back(reports::ReadingNote::of(reports::ReadingNote::Kind::other_tables, tables->size() - 1));
  }

  // The tables go once the lines are read: only the lines are stored.
  tables->clear();
  // clear() destroys the tables but keeps the vector's capacity; this asks for that memory back
  // too. The reference `table` dangles from the clear onwards and must not be used below.
  tables->shrink_to_fit();

  const reports::TotalCheck total = reports::check_report_total(*parsed);
  if (total.outcome == reports::TotalCheck::Outcome::differs) return refuse(ReportRefusal::total_differs);

  auto fingerprint = reports::fingerprint_report(*parsed, file);
  // No fingerprint is taken to mean that the report has no lines, the same answer the streaming
  // reader gives.
  if (!fingerprint) return refuse(ReportRefusal::no_lines);

  // Placed before the track index is loaded and any blob is created, so a duplicate is refused
  // without writing anything.
  if (auto checked = check_not_imported(workspace.db, request, *fingerprint, parsed->net_by_currency); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  auto index = lines::load_track_index(workspace.db);
  if (!index) return store_failure(std::move(index.error()));
  auto blobs = std::make_shared<ReportBlobs>(workspace.db, workspace.blobs);
  LinesIntoBlobs into(*blobs, request.id, parsed->distributor, parsed->supplementary, *index);
  // finish() runs only if every line was taken, and a failure of either leaves its reason in the
  // writer.
  if (!into.take(parsed->lines, *parsed->texts) || !into.finish()) return lines_store_failure(*into.failure());
  const reports::HeldBytes held(file);
  if (auto stored = store_file(held, *blobs); !stored) return file_store_failure(stored.error(), held);
  // Counted before the return because a braced list is evaluated left to right: inside it, the
  // report would already have been moved away.
  const std::uint64_t count = parsed->lines.size();
  return ReportReading{std::move(*parsed), std::move(*fingerprint), carries_corrections, count, std::move(blobs)};
}

// An archive whose one table is a text member is read as it streams, as a text file is; any
// other workbook or archive whole.
ImportResult<ReportReading> read_archive_or_whole(const ImportWorkspace& workspace, const ImportRequest& request,
                                                  std::span<const std::uint8_t> file,
                                                  std::span<const reports::Template> templates,
                                                  bool carries_corrections) {
  auto member = reports::streamed_archive_member(file);
  if (!member) return file_failure(report_file_failure(member.error()));
  // No error and no member means that the file is not an archive of one text table, so it takes
  // the general path.
  if (!*member) return read_whole_report(workspace, request, file, templates, carries_corrections);
  const reports::HeldBytes held(file);
  // The member supplies the rows while the whole archive is what gets stored and hashed. Both live
  // in this frame until the read returns.
  return read_text_report(workspace, request, {(*member)->bytes, (*member)->form, held, (*member)->name}, templates,
                          carries_corrections);
}

}  // namespace

ImportResult<ReportReading> read_report_with_template(const ImportWorkspace& workspace, const ImportRequest& request,
                                                      std::span<const reports::Template> templates,
                                                      bool carries_corrections) {
  // Made before the file is touched, so a forbidden replacement is answered without reading a
  // byte.
  if (!carries_corrections && request.replaces) {
    if (auto checked = check_replaced(workspace.db, *request.replaces); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }

  const reports::HeldBytes held(request.file);
  // A given source wins over the held bytes; the wrapper lets both cases share the emptiness and
  // form checks.
  const reports::ByteSource& source = request.source != nullptr ? *request.source : held;
  if (source.size() == 0) return file_failure(ReportFileError::empty_file());
  auto form = reports::text_form_of(source);
  if (!form) return reading_failure(form.error(), source);
  // Three outcomes are told apart: an error, a text form, or no form, which means a workbook or an
  // archive.
  if (*form) return read_text_report(workspace, request, {source, **form, source, std::nullopt}, templates,
                                     carries_corrections);

  // Bytes already in memory are passed on as they are, without the copy that a streamed source
  // needs.
  if (request.source == nullptr) return read_archive_or_whole(workspace, request, request.file, templates, carries_corrections);
  // Tested before the reserve, so an oversized file is refused without allocating room for it. A
  // file of exactly the limit passes.
  if (source.size() > kLargestWholeFile) {
    return file_failure(ReportFileError::too_large(
        fmt::format("a workbook or an archive of {} bytes is larger than the {} bytes one may have", source.size(),
                    kLargestWholeFile)));
  }
  std::vector<std::uint8_t> whole;
  whole.reserve(static_cast<std::size_t>(source.size()));
  if (!source.read([&](std::span<const std::uint8_t> piece) {
        whole.insert(whole.end(), piece.begin(), piece.end());
        // True asks for the next piece; nothing here stops the read early, so a false result means
        // that the source failed.
        return true;
      })) {
    return source_failure(source);
  }
  // The buffer belongs to this frame, and the spans made from it are used only during this call.
  return read_archive_or_whole(workspace, request, whole, templates, carries_corrections);
}

}  // namespace tallyhand::imports
