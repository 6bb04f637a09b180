/*
 * Turns the label's choices into a template, proves it on the file, stores it as a mapping and
 * imports the report with it. All reading and checking comes before the first write, so a refusal
 * up to there leaves the workspace unchanged. After that come the commits in a fixed order: the
 * mapping is put, then frozen, then the report is imported together with the decision on a
 * suggestion and the forgetting of an older format. The put and the freeze each look again for a
 * competing format, because another writer may have stored one since the first look.
 */
#include "imports/mapping_import.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "imports/import_corrections.hpp"
#include "imports/import_templates.hpp"
#include "imports/report_reading.hpp"
#include "imports/taught_formats.hpp"
#include "periods/authored.hpp"
#include "periods/label_settings.hpp"
#include "reports/mapping_template.hpp"
#include "reports/template_choice.hpp"
#include "reports/template_store.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using periods::PeriodsError;

// Taking the whole variant by value lets callers pass any one of its error types, which converts
// on the way in.
std::unexpected<MappedImportError> stop(MappedImportError error) { return std::unexpected(std::move(error)); }

// Whether a format other than the mapping `mapping_id` reads the table: the built-in ones and
// the taught ones as the rows stand now.
std::expected<bool, PeriodsError> known_elsewhere(store::WorkspaceDb& db, const MappedImportRequest& request,
                                                  const reports::ReportTable& table, const std::string& mapping_id) {
  // Loaded afresh instead of reusing the caller's earlier list, which may be out of date by the
  // time the write lock is held.
  auto taught = load_taught_formats(db);
  if (!taught) return std::unexpected(std::move(taught.error()));
  std::vector<reports::Template> others(request.builtins.begin(), request.builtins.end());
  for (TaughtFormat& format : *taught) {
    // The mapping's own row may already be there when the freeze step asks; counting it would make
    // the format refuse itself. An absent `taught_again` equals no id, so it skips nothing.
    if (format.mapping_id == mapping_id || format.mapping_id == request.taught_again) continue;
    others.push_back(std::move(format.tmpl));
  }
  return reports::best_template_for_table(others, table).has_value();
}

// Commits `change` as `action` in a transaction of its own, after checking under its write lock
// that no other format has come to read the table since the request looked: of two writers
// teaching one format at once, the second answers AlreadyKnown and stores nothing more.
std::expected<void, MappedImportError> commit_unless_known(const ImportWorkspace& workspace,
                                                           const MappedImportRequest& request,
                                                           const reports::ReportTable& table,
                                                           const std::string& mapping_id, std::string_view action,
                                                           const store::RowChange& change) {
  auto transaction = periods::begin_guarded_write(workspace.db);
  if (!transaction) return stop(std::move(transaction.error()));
  auto known = known_elsewhere(workspace.db, request, table, mapping_id);
  if (!known) return stop(std::move(known.error()));
  // Leaves with the transaction uncommitted, so the change is not stored.
  if (*known) return stop(AlreadyKnown{});
  const store::OpAuthor author{store::OpAuthor::Kind::user, request.author};
  // The span borrows `change` as a list of one, so `change` has to stay alive until the commit
  // below is done.
  const store::Action actions[] = {{action, std::span(&change, 1)}};
  auto committed = periods::commit_authored_in(std::move(*transaction), {workspace.identity, author, request.now_ms},
                                               actions);
  if (!committed) return stop(std::move(committed.error()));
  return {};
}

// Puts the mapping row and freezes it at its content, each in a commit of its own; a frozen
// row of the same content is the same approved mapping and takes nothing.
std::expected<void, MappedImportError> store_mapping(const ImportWorkspace& workspace,
                                                     const MappedImportRequest& request,
                                                     const reports::ReportTable& table,
                                                     const std::string& mapping_id, const nlohmann::json& stored) {
  store::Groups groups{{"template", stored}};
  // Hashed before `groups` is moved into the put; the freeze then names this same content.
  const store::ContentHash content = store::content_hash(groups);
  auto row = store::read_row(workspace.db, "mapping", mapping_id);
  if (!row) return stop(PeriodsError::from_store(std::move(row.error())));
  // All three conditions are needed. A row that was put but not yet frozen, as when the second
  // commit failed, goes through both steps again instead of counting as approved.
  if (*row && (*row)->frozen && (*row)->content == content) return {};
  const store::RowChange put = store::RowChange::put("mapping", mapping_id, std::move(groups));
  // The freeze is tried only once the put is committed, since it refers to the row the put stores.
  if (auto added = commit_unless_known(workspace, request, table, mapping_id, "mapping.add", put); !added) {
    return added;
  }
  const store::RowChange freeze = store::RowChange::freeze("mapping", mapping_id, content);
  return commit_unless_known(workspace, request, table, mapping_id, "mapping.approve", freeze);
}

}  // namespace

std::expected<MappedImport, MappedImportError> import_with_mapping(const ImportWorkspace& workspace,
                                                                   const MappedImportRequest& request) {
  auto table = read_chosen_table(request.file, request.choices.table);
  if (!table) {
    // Each error `read_chosen_table` can give is also an alternative of `MappedImportError`, so
    // the visit widens the variant and keeps which error it was.
    return std::visit([](auto&& failure) { return stop(MappedImportError(std::move(failure))); },
                      std::move(table.error()));
  }
  auto known = candidate_templates(workspace.db, request.builtins, request.taught_again);
  if (!known) return stop(std::move(known.error()));
  // Asked before the answers are checked, so a table that a known format reads is reported as such
  // even when the choices are incomplete.
  if (reports::best_template_for_table(*known, *table)) return stop(AlreadyKnown{});
  // The format taught again, when it is still a taught one: forgotten with the import.
  std::optional<std::string> forgotten;
  if (request.taught_again) {
    auto taught = load_taught_formats(workspace.db);
    if (!taught) return stop(std::move(taught.error()));
    // The id may no longer belong to a taught format; `forgotten` then stays empty and no forget
    // change is written later.
    if (std::ranges::any_of(*taught, [&](const TaughtFormat& f) { return f.mapping_id == *request.taught_again; })) {
      forgotten = request.taught_again;
    }
  }

  auto answers = answers_from_choices(request.choices);
  if (!answers) return stop(std::move(answers.error()));
  auto country = periods::label_country(workspace.db);
  if (!country) return stop(PeriodsError::from_store(std::move(country.error())));
  // Built under a shared provisional id, because the final id is made from a hash of the
  // template's text, which exists only after this call.
  auto tmpl = reports::template_from_mapping(*answers, reports::kLabelMadeTemplateId, *table);
  if (!tmpl) return stop(std::move(tmpl.error()));
  const std::string text_hash = template_text_hash(*tmpl);
  tmpl->id = taught_template_id(answers->distributor, text_hash);
  const reports::ReadingAnswers reading = reading_answers(*answers, *country);
  // Tries the new template alone on the table; a mapping error stops here, before the template
  // joins the known ones or anything is stored.
  if (auto checked = reports::recognise_with_template(*answers, *tmpl, *table, reading); !checked) {
    return stop(std::move(checked.error()));
  }
  known->push_back(*tmpl);

  // Country and sale month are the values the check above used, so this reading runs on the same
  // answers.
  ImportRequest import;
  import.table = request.choices.table;
  import.country = *country;
  import.sale_month = answers->sale_month;
  import.id = request.report_id;
  import.name = request.report_name;
  import.file = request.file;
  import.author = request.author;
  import.now_ms = request.now_ms;
  auto read = read_report_with_template(workspace, import, *known, false);
  if (!read) {
    return std::visit([](auto&& failure) { return stop(MappedImportError(std::move(failure))); },
                      std::move(read.error()));
  }
  // The file was read with the known formats and the new one together, so another may have been
  // chosen; the id on the report tells which one it was.
  if (read->report.template_id != tmpl->id) return stop(AlreadyKnown{});

  const std::string mapping_id = mapping_id_of(text_hash, request.report_id);
  auto stored = reports::template_to_json(*tmpl);
  if (!stored) return stop(PeriodsError::unreadable_row(mapping_id, "mapping"));
  // The mapping is committed before the report, so it stays stored when the import further down
  // fails.
  if (auto kept = store_mapping(workspace, request, *table, mapping_id, *stored); !kept) {
    return std::unexpected(std::move(kept.error()));
  }

  // Declared outside the conditions because the entries of `then` are views of these lists: both
  // must live, without growing, until `import_report_rows` returns.
  std::vector<store::RowChange> decision;
  std::vector<store::Action> then;
  if (request.suggestion) {
    decision = suggestion_decision_changes(*request.suggestion, "accepted", request.author);
    then.push_back({"suggestion.decide", decision});
  }
  std::vector<store::RowChange> forget;
  // Teaching the same content again can give the same mapping id; forgetting it then would remove
  // the format just stored.
  if (forgotten && *forgotten != mapping_id) {
    forget.push_back(forget_mapping_change(*forgotten, request.author));
    then.push_back({"mapping.forget", forget});
  }
  auto outcome = import_report_rows(workspace, import, *read, then);
  if (!outcome) {
    return std::visit([](auto&& failure) { return stop(MappedImportError(std::move(failure))); },
                      std::move(outcome.error()));
  }
  return MappedImport{mapping_id, template_label(*tmpl), std::move(*outcome)};
}

}  // namespace tallyhand::imports
