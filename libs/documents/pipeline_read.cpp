#include "documents/pipeline_read.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "base/exact_cents.hpp"
#include "documents/archive_bound.hpp"
#include "documents/read_document.hpp"
#include "imports/taught_formats.hpp"
#include "reports/file.hpp"
#include "reports/lines.hpp"
#include "reports/template_choice.hpp"
#include "store/search.hpp"

namespace tallyhand::documents {
namespace {

using nlohmann::json;

constexpr std::string_view kFindFile =
    "SELECT blob, name, mime, size FROM local_attachment WHERE hash = ?1 AND blob IS NOT NULL LIMIT 1";
constexpr std::string_view kSaveDocument =
    "INSERT INTO local_document (hash, kind, language, pages, needs_ocr, text_blob, version) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6, ?7)\n"
    "         ON CONFLICT (hash) DO UPDATE SET kind = excluded.kind, language = excluded.language, pages = "
    "excluded.pages,\n"
    "                                          needs_ocr = excluded.needs_ocr, text_blob = excluded.text_blob, version "
    "= excluded.version";

struct AttachedFile {
  std::string blob;
  json name;  // text or null
  std::string mime;
  std::int64_t size = 0;
};

std::expected<std::optional<AttachedFile>, PipelineError> find_file(store::WorkspaceDb& db, std::string_view document) {
  auto statement = db.cached(kFindFile);
  if (!statement) return std::unexpected(PipelineError::database(statement.error()));
  auto& s = **statement;
  s.bind_text(1, document);
  auto row = s.step();
  if (!row) return std::unexpected(PipelineError::database(row.error()));
  if (!*row) return std::optional<AttachedFile>();
  AttachedFile file;
  file.blob = std::string(s.column_text(0));
  file.name = s.column_is_null(1) ? json(nullptr) : json(std::string(s.column_text(1)));
  file.mime = std::string(s.column_text(2));
  file.size = s.column_int(3);
  return std::optional<AttachedFile>(std::move(file));
}

// The context's templates, then the label's taught formats (frozen, readable, not forgotten).
std::expected<std::vector<reports::Template>, PipelineError> gather_templates(store::WorkspaceDb& db,
                                                                             const PipelineContext& context) {
  std::vector<reports::Template> templates(context.templates.begin(), context.templates.end());
  auto taught = imports::load_taught_formats(db);
  if (!taught) return std::unexpected(PipelineError::store(taught.error().message()));
  for (auto& format : *taught) templates.push_back(std::move(format.tmpl));
  return templates;
}

// The format that recognises the first recognised table of the file, and whether the import
// would refuse that table's amounts whatever the label answers: a line's net, or a currency's
// sum, past the whole cents every figure is kept exactly in.
struct Recognised {
  reports::Template tmpl;
  bool amounts_too_large = false;
};

bool amounts_past_exact_range(const reports::TableLayout& layout, const reports::ReportTable& table) {
  reports::ReadingAnswers answers;
  // A format whose files do not say their month is read with a month of its own: only the
  // amounts are looked at here.
  if (layout.template_->sale_period.from == reports::Source::From::ask) answers.sale_month = base::YearMonthParts{2000, 1};
  auto report = reports::recognise_columns(layout, table, answers);
  if (!report) return false;  // the import says what is wrong with it
  for (const reports::Line& line : report->lines) {
    if (!base::exact_cents(line.net)) return true;
  }
  for (const auto& [currency, total] : report->net_by_currency) {
    if (!base::exact_cents(total)) return true;
  }
  return false;
}

std::optional<Recognised> recognised_template(std::span<const std::uint8_t> bytes,
                                              std::span<const reports::Template> templates) {
  // Any error of the report reader (not_a_table included) sends the file to the document path.
  auto tables = reports::open_table_file(bytes);
  if (!tables) return std::nullopt;
  for (const auto& table : *tables) {
    if (auto layout = reports::best_template_for_table(templates, table)) {
      return Recognised{*layout->template_, amounts_past_exact_range(*layout, table)};
    }
  }
  return std::nullopt;
}

std::string template_reference(const reports::Template& tmpl) { return fmt::format("{}@v{}", tmpl.id, tmpl.version); }

std::expected<void, PipelineError> database_result(std::expected<void, store::StoreError> result) {
  if (!result) return std::unexpected(PipelineError::database(result.error()));
  return {};
}

std::expected<void, PipelineError> commit_document(store::WorkspaceDb& db, const PipelineContext& context,
                                                   std::string_view document, json file, json reading) {
  store::Groups groups;
  groups.emplace("file", std::move(file));
  groups.emplace("reading", std::move(reading));
  return commit_pipeline_change(db, context.identity, context.now_ms, "pipeline.read",
                                store::RowChange::put("document", std::string(document), std::move(groups)));
}

std::expected<void, PipelineError> report_path(store::WorkspaceDb& db, const PipelineContext& context, const Job& job,
                                               json file, const Recognised& recognised) {
  const reports::Template& tmpl = recognised.tmpl;
  const std::string reference = template_reference(tmpl);
  json reading = {{"kind", "distributor_report"}, {"template", reference}, {"distributor", tmpl.distributor}};
  if (auto committed = commit_document(db, context, job.target, std::move(file), std::move(reading)); !committed) {
    return committed;
  }
  json payload{{"template", reference}, {"distributor", tmpl.distributor}};
  // The suggestion says from the start that the import can only be refused, and why.
  if (recognised.amounts_too_large) payload["problem"] = "report_amounts_too_large";
  if (auto made = make_suggestion(db, context.identity, context.now_ms, job.target, "import_report", std::move(payload));
      !made) {
    return made;
  }
  if (auto saved = save_document(db, job.target, "spreadsheet", std::nullopt, 0, 0, std::nullopt); !saved) return saved;
  return database_result(mark_job_done(db, job.id));
}

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    // The canonical text has no white space but single spaces and line feeds.
    return c == ' ' || c == '\n';
  });
}

// A document that came and could not be read leaves a trace for the label: a suggestion that
// names it and why, so that the inbox lists it with its mail and the label can open the file.
// `reason` is "encrypted" (a password or encryption), "unreadable" (its text could not be
// taken out) or "blank" (read, with no text: a blank scan, or a scan not recognised).
std::expected<void, PipelineError> suggest_unread(store::WorkspaceDb& db, const PipelineContext& context, const Job& job,
                                                  const json& file, std::string_view reason) {
  json payload{{"reason", reason}, {"name", file.contains("name") ? file["name"] : json(nullptr)}};
  return make_suggestion(db, context.identity, context.now_ms, job.target, "unreadable_document", std::move(payload));
}

std::string_view unread_reason(ReadError error) {
  return error == ReadError::encrypted ? "encrypted" : "unreadable";
}

std::expected<void, PipelineError> text_path(store::WorkspaceDb& db, const PipelineContext& context, const Job& job,
                                             json file, std::span<const std::uint8_t> bytes) {
  // The file's facts, kept for the trace of a document that reads as blank.
  const json named{{"name", file.contains("name") ? file["name"] : json(nullptr)}};
  // A workbook that no known format reads is no document either: its rows (sales, names,
  // amounts) never leave the computer for the classification.
  auto read = read_document_text(bytes, context.recognizer, context.detector);
  if (!read) {
    if (read.error() == ReadError::unsupported) {
      if (auto saved = save_document(db, job.target, "unsupported", std::nullopt, 0, 0, std::nullopt); !saved) {
        return saved;
      }
      return database_result(mark_job_done(db, job.id));
    }
    if (auto made = suggest_unread(db, context, job, file, unread_reason(read.error())); !made) return made;
    return database_result(mark_job_dead(db, job.id, "unreadable_document"));
  }

  const std::string stored = stored_reading_json(read->document);
  const std::span<const std::uint8_t> stored_bytes(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size());
  auto blob = store::put_blob(context.blobs, stored_bytes);
  if (!blob) return std::unexpected(PipelineError::store(blob.error().message()));
  if (auto registered = store::register_blob(db, *blob, stored.size(), false); !registered) {
    return std::unexpected(PipelineError::database(registered.error()));
  }
  const std::string_view kind = format_name(read->format);
  if (auto saved = save_document(db, job.target, kind, read->language, static_cast<std::int64_t>(read->document.pages.size()),
                                 static_cast<std::int64_t>(read->needs_ocr.size()), *blob);
      !saved) {
    return saved;
  }
  const std::string title = file["name"].is_string() ? file["name"].get<std::string>() : std::string();
  if (auto indexed = store::index_for_search(db, "document", job.target, title, read->document.text); !indexed) {
    return std::unexpected(PipelineError::database(indexed.error()));
  }
  json reading = {{"kind", kind},
                  {"language", read->language ? json(*read->language) : json(nullptr)},
                  {"pages", read->document.pages.size()},
                  {"needs_ocr", read->needs_ocr}};
  if (auto committed = commit_document(db, context, job.target, std::move(file), std::move(reading)); !committed) {
    return committed;
  }
  if (!blank(read->document.text)) {
    if (auto queued = enqueue_job(db, "ai.classify", job.target, 1); !queued) {
      return std::unexpected(PipelineError::database(queued.error()));
    }
  } else if (auto made = suggest_unread(db, context, job, named, "blank"); !made) {
    return made;
  }
  return database_result(mark_job_done(db, job.id));
}

}  // namespace

std::string stored_reading_json(const CanonicalText& document) {
  json pages = json::array();
  for (const auto& span : document.pages) pages.push_back(json::array({span.page, span.start, span.end, span.recognised}));
  // Keys in this order ("pages" before "text", which is also byte order); texts written as is.
  return "{\"pages\":" + pages.dump() + ",\"text\":" + json(document.text).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

std::expected<void, PipelineError> save_document(store::WorkspaceDb& db, std::string_view document_id,
                                                 std::string_view kind, const std::optional<std::string>& language,
                                                 std::int64_t pages, std::int64_t needs_ocr,
                                                 const std::optional<std::string>& text_blob) {
  return database_result(db.run_cached(kSaveDocument, [&](store::Statement& s) {
    s.bind_text(1, document_id).bind_text(2, kind);
    if (language) s.bind_text(3, *language);
    else s.bind_null(3);
    s.bind_int(4, pages).bind_int(5, needs_ocr);
    if (text_blob) s.bind_text(6, *text_blob);
    else s.bind_null(6);
    s.bind_int(7, kPipelineVersion);
  }));
}

std::expected<void, PipelineError> run_pipeline_read(store::WorkspaceDb& db, const PipelineContext& context,
                                                     const Job& job) {
  auto found = find_file(db, job.target);
  if (!found) return std::unexpected(found.error());
  // A file that is not there, and never will be, retires the job instead of failing it at every
  // start: no attachment with a kept file, a blob id that could not name one (checked before any
  // path is made from it), or a blob that is gone or damaged.
  if (!*found || !store::parse_blob_id((*found)->blob)) return database_result(mark_job_dead(db, job.id, "no_such_file"));
  auto bytes = store::read_blob(context.blobs, (*found)->blob);
  if (!bytes) {
    const auto kind = bytes.error().kind();
    if (kind == store::StoreError::Kind::blob_missing || kind == store::StoreError::Kind::blob_corrupt) {
      return database_result(mark_job_dead(db, job.id, "no_such_file"));
    }
    return std::unexpected(PipelineError::store(bytes.error().message()));
  }

  // An archive whose reports would unpack past the reader's limit (a ZIP bomb) is refused before
  // the reader holds any of it.
  if (archive_unpacks_past(*bytes, reports::ReadLimits{}.archive_bytes)) {
    return database_result(mark_job_dead(db, job.id, kArchiveTooLarge));
  }
  json file = {{"hash", job.target}, {"name", (*found)->name}, {"mime", (*found)->mime}, {"size", (*found)->size}};
  auto templates = gather_templates(db, context);
  if (!templates) return std::unexpected(templates.error());
  if (auto tmpl = recognised_template(*bytes, *templates)) return report_path(db, context, job, std::move(file), *tmpl);
  return text_path(db, context, job, std::move(file), *bytes);
}

}  // namespace tallyhand::documents
