#include "imports/mapping_import.hpp"

#include <nlohmann/json.hpp>

#include "imports/import_templates.hpp"
#include "imports/report_reading.hpp"
#include "imports/taught_formats.hpp"
#include "periods/label_settings.hpp"
#include "reports/mapping_template.hpp"
#include "reports/template_choice.hpp"
#include "reports/template_store.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using periods::PeriodsError;

std::unexpected<MappedImportError> stop(MappedImportError error) { return std::unexpected(std::move(error)); }

// Puts the mapping row and freezes it at its content, each in a commit of its own; a frozen
// row of the same content is the same approved mapping and takes nothing.
std::expected<void, PeriodsError> store_mapping(const ImportWorkspace& workspace, const MappedImportRequest& request,
                                                const std::string& mapping_id, const nlohmann::json& stored) {
  store::Groups groups{{"template", stored}};
  const store::ContentHash content = store::content_hash(groups);
  auto row = store::read_row(workspace.db, "mapping", mapping_id);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  if (*row && (*row)->frozen && (*row)->content == content) return {};
  const store::OpAuthor author{store::OpAuthor::Kind::user, request.author};
  const store::RowChange put = store::RowChange::put("mapping", mapping_id, std::move(groups));
  auto added = store::commit_changes(workspace.db, workspace.identity, store::Stream::authored, author, "mapping.add",
                                     request.now_ms, std::span(&put, 1));
  if (!added) return std::unexpected(PeriodsError::from_commit(std::move(added.error())));
  const store::RowChange freeze = store::RowChange::freeze("mapping", mapping_id, content);
  auto approved = store::commit_changes(workspace.db, workspace.identity, store::Stream::authored, author,
                                        "mapping.approve", request.now_ms, std::span(&freeze, 1));
  if (!approved) return std::unexpected(PeriodsError::from_commit(std::move(approved.error())));
  return {};
}

}  // namespace

std::expected<MappedImport, MappedImportError> import_with_mapping(const ImportWorkspace& workspace,
                                                                   const MappedImportRequest& request) {
  auto table = read_chosen_table(request.file, request.choices.table);
  if (!table) {
    return std::visit([](auto&& failure) { return stop(MappedImportError(std::move(failure))); },
                      std::move(table.error()));
  }
  auto known = candidate_templates(workspace.db, request.builtins);
  if (!known) return stop(std::move(known.error()));
  if (reports::best_template_for_table(*known, *table)) return stop(AlreadyKnown{});

  auto answers = answers_from_choices(request.choices);
  if (!answers) return stop(std::move(answers.error()));
  auto country = periods::label_country(workspace.db);
  if (!country) return stop(PeriodsError::from_store(std::move(country.error())));
  auto tmpl = reports::template_from_mapping(*answers, reports::kLabelMadeTemplateId, *table);
  if (!tmpl) return stop(std::move(tmpl.error()));
  const std::string text_hash = template_text_hash(*tmpl);
  tmpl->id = taught_template_id(answers->distributor, text_hash);
  const reports::ReadingAnswers reading = reading_answers(*answers, *country);
  if (auto checked = reports::recognise_with_template(*answers, *tmpl, *table, reading); !checked) {
    return stop(std::move(checked.error()));
  }
  known->push_back(*tmpl);

  ImportRequest import;
  import.table = request.choices.table;
  import.country = *country;
  import.sale_month = answers->sale_month;
  import.id = request.report_id;
  import.name = request.report_name;
  import.file = request.file;
  import.author = request.author;
  import.now_ms = request.now_ms;
  auto read = read_report_with_template(workspace.db, import, *known, false);
  if (!read) {
    return std::visit([](auto&& failure) { return stop(MappedImportError(std::move(failure))); },
                      std::move(read.error()));
  }
  if (read->report.template_id != tmpl->id) return stop(AlreadyKnown{});

  const std::string mapping_id = mapping_id_of(text_hash, request.report_id);
  auto stored = reports::template_to_json(*tmpl);
  if (!stored) return stop(PeriodsError::unreadable_row(mapping_id, "mapping"));
  if (auto kept = store_mapping(workspace, request, mapping_id, *stored); !kept) return stop(std::move(kept.error()));

  auto outcome = import_report_rows(workspace, import, *read);
  if (!outcome) return stop(std::move(outcome.error()));
  return MappedImport{mapping_id, template_label(*tmpl), std::move(*outcome)};
}

}  // namespace tallyhand::imports
