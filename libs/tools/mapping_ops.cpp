/*
 * Answers the operations that inspect a report file, show and preview its column mapping, import
 * it with that mapping, and list or forget taught formats. A handler reads its JSON record, gets
 * the file's name and bytes from resolve_report_source, hands them to the imports services and
 * turns a failure into a ToolError. reports_inspect differs: it tries to check a text file, or the
 * one text table of an archive, as a stream before it opens tables from bytes held in memory. The
 * two writes also take a HumanApproval, which supplies the author they pass on.
 */
#include "tools/mapping_ops.hpp"

#include <filesystem>
#include <span>
#include <variant>

#include <nlohmann/json.hpp>

#include "imports/format_checks.hpp"
#include "imports/mapping_editor.hpp"
#include "imports/mapping_import.hpp"
#include "imports/mapping_preview.hpp"
#include "imports/stored_files.hpp"
#include "imports/taught_formats.hpp"
#include "reports/archive_member.hpp"
#include "reports/file.hpp"
#include "reports/template.hpp"
#include "tools/input_file.hpp"
#include "tools/mapping_records.hpp"

namespace tallyhand::tools {
namespace {

using json = nlohmann::json;

// Gives an empty span when the context has no templates. The span borrows from the context, so it
// must not outlive the templates there.
std::span<const reports::Template> builtins_of(const ToolContext& context) {
  if (!context.templates) return {};
  return *context.templates;
}

// "in/may.csv" gives "may.csv". "in/" has an empty last component and "in/.." ends in "..", and
// neither can serve as a file name, so those paths come back as given.
std::string file_name_of(const std::string& path) {
  const std::filesystem::path name = std::filesystem::path(path).filename();
  if (name.empty() || name == "." || name == "..") return path;
  return name.string();
}

// The tools code of a mapping refusal: the same order as the template builder's codes.
MappingRefusal refusal_of(const reports::MappingError& error) {
  // The number is carried over unchecked: a kind inserted in the middle of one enum and not the
  // other would compile and answer a neighbouring code.
  return static_cast<MappingRefusal>(static_cast<std::uint8_t>(error.kind()));
}

// Picks the answer by the alternative the variant holds; an alternative added without an overload
// here fails to compile. The error is visited as an lvalue because the PeriodsError overload binds
// to a non-const reference and moves the error out.
ToolError mapped_import_error(imports::MappedImportError error) {
  struct Visit {
    ToolError operator()(const reports::MappingError& e) const { return ToolError::mapping(MappingError::refused(refusal_of(e))); }
    ToolError operator()(const imports::AlreadyKnown&) const {
      return ToolError::mapping(MappingError::refused(MappingRefusal::already_known));
    }
    ToolError operator()(const imports::ImportRefusal& r) const { return ToolError::report(r.refusal); }
    ToolError operator()(periods::PeriodsError& e) const { return ToolError::from_periods(std::move(e)); }
  };
  return std::visit(Visit{}, error);
}

}  // namespace

std::expected<ReportFile, ToolError> resolve_report_source(ToolContext& context, const std::optional<std::string>& path,
                                                           const std::optional<std::string>& suggestion) {
  // The two flags are equal when both are given or neither is, so one test refuses both cases.
  // Further down, a missing suggestion therefore means that path holds a value, which is why *path
  // is read without a check.
  if (path.has_value() == suggestion.has_value()) {
    return std::unexpected(ToolError::bad_input("a path or a suggestion, one of the two"));
  }
  if (suggestion) {
    auto found = imports::suggestion_file(context.database, context.blobs, *suggestion);
    if (!found) return std::unexpected(ToolError::from_periods(periods::PeriodsError::from_store(std::move(found.error()))));
    // The lookup has two layers: an outer failure comes from the store, while an empty inner value
    // means that there is no file for this suggestion.
    if (!*found) return std::unexpected(ToolError::not_found());
    return ReportFile{std::move((*found)->file.name), std::move((*found)->file.bytes), std::move((*found)->report_id)};
  }
  auto bytes = read_input_file(*path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return ReportFile{file_name_of(*path), std::move(*bytes), std::nullopt};
}

Answer reports_mapping(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_mapping_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto file = resolve_report_source(context, in->path, in->suggestion);
  if (!file) return std::unexpected(std::move(file.error()));
  auto view = imports::mapping_editor_view(context.database, file->bytes, builtins_of(context), in->table,
                                           in->header_row, in->taught_again);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  (*view)["file"] = file->name;
  return std::move(*view);
}

Answer reports_mapping_preview(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_mapping_preview_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto file = resolve_report_source(context, in->path, in->suggestion);
  if (!file) return std::unexpected(std::move(file.error()));
  auto view = imports::mapping_preview_view(context.database, file->bytes, in->choices);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

Answer reports_formats(ToolContext& context, const json&) {
  auto view = imports::taught_formats_view(context.database);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

Answer reports_forget_format(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_forget_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  const store::OpAuthor author = author_of(approval);
  const periods::Writer writer{context.database, context.identity, author, context.now_ms};
  auto forgotten = imports::forget_mapping(writer, in->id);
  if (!forgotten) return std::unexpected(ToolError::from_periods(std::move(forgotten.error())));
  // An unknown id is a result of a successful call, not an error, so without this test the answer
  // would claim that a format was forgotten.
  if (*forgotten == imports::Forgotten::not_found) return std::unexpected(ToolError::not_found());
  return json{{"forgotten", true}};
}

Answer reports_import_mapped(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_import_mapped_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto file = resolve_report_source(context, in->path, in->suggestion);
  if (!file) return std::unexpected(std::move(file.error()));
  // The id that comes with a suggestion wins over the one in the input: with "a" from the
  // suggestion and "b" sent, the import runs under "a". A path brings no id, so there the input
  // must give one, or the record is refused before the import begins.
  std::optional<std::string> report_id = file->report_id ? file->report_id : in->id;
  if (!report_id) return std::unexpected(ToolError::bad_input("a report chosen on this computer needs an id"));
  // A blank name was already turned into none by read_import_mapped_input, so it falls back to the
  // file's own name here.
  imports::MappedImportRequest request{*report_id, in->name.value_or(file->name), file->bytes, std::move(in->choices),
                                       builtins_of(context), approval.user(), context.now_ms, in->suggestion,
                                       in->taught_again};
  const imports::ImportWorkspace workspace{context.database, context.blobs, context.identity};
  auto imported = imports::import_with_mapping(workspace, request);
  if (!imported) return std::unexpected(mapped_import_error(std::move(imported.error())));
  json answer = imports::import_summary_json(imported->outcome, false);
  answer["template"] = imported->template_label;
  answer["mapping"] = imported->mapping_id;
  // The id is sent back because, for a suggestion, it can differ from the one the caller gave.
  answer["report"] = *report_id;
  return answer;
}

// Tries three routes in turn: a text file from its open source, an archive from its streamed
// member, and other files from their opened tables. A route that does not apply falls through to
// the next; one that fails answers at once.
Answer reports_inspect(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_mapping_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  // A text report on this computer is checked as it streams, whatever its size.
  if (in->path && !in->suggestion) {
    auto source = InputFile::open(*in->path);
    if (!source) return std::unexpected(std::move(source.error()));
    auto form = reports::text_form_of(*source);
    if (!form) {
      if (const auto* error = std::get_if<reports::ReportError>(&form.error())) {
        return std::unexpected(ToolError::file(error->message()));
      }
      return std::unexpected(ToolError::file(source->failure()));
    }
    // An empty form means that the file is not text to stream, so the code goes on to read the
    // same path again, this time whole.
    if (*form) {
      auto checked = imports::check_streamed_report_format(context.database, *source, **form, builtins_of(context),
                                                           in->table);
      // Tested before the result, because a read that broke off can leave a check that rests on
      // part of the file.
      if (!source->failure().empty()) return std::unexpected(ToolError::file(source->failure()));
      if (!checked) {
        // The file's own failures (empty, no rows, a row too long) are "file", as when it is read whole.
        if (auto* error = std::get_if<reports::ReportError>(&checked.error())) {
          return std::unexpected(ToolError::file(error->message()));
        }
        return std::unexpected(ToolError::from_periods(std::move(std::get<periods::PeriodsError>(checked.error()))));
      }
      (*checked)["file"] = file_name_of(*in->path);
      return std::move(*checked);
    }
  }
  auto file = resolve_report_source(context, in->path, in->suggestion);
  if (!file) return std::unexpected(std::move(file.error()));
  // An archive's one text table is checked as it streams too.
  auto member = reports::streamed_archive_member(file->bytes);
  if (!member) return std::unexpected(ToolError::file(member.error().message()));
  if (*member) {
    // This wraps the bytes of file and is passed by address, so both must live until the check
    // returns.
    const reports::HeldBytes held(file->bytes);
    auto checked = imports::check_streamed_report_format(context.database, (*member)->bytes, (*member)->form,
                                                         builtins_of(context), in->table, &held, (*member)->name);
    if (!checked) {
      if (auto* error = std::get_if<reports::ReportError>(&checked.error())) {
        return std::unexpected(ToolError::file(error->message()));
      }
      return std::unexpected(ToolError::from_periods(std::move(std::get<periods::PeriodsError>(checked.error()))));
    }
    (*checked)["file"] = file->name;
    return std::move(*checked);
  }
  auto tables = reports::open_table_file(file->bytes);
  if (!tables) return std::unexpected(ToolError::file(tables.error().message()));
  auto checked =
      imports::check_report_format(context.database, file->bytes, std::move(*tables), builtins_of(context), in->table);
  if (!checked) return std::unexpected(ToolError::from_periods(std::move(checked.error())));
  (*checked)["file"] = file->name;
  return std::move(*checked);
}

}  // namespace tallyhand::tools
