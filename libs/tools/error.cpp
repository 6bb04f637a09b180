#include "tools/error.hpp"

#include <array>
#include <utility>

#include <fmt/core.h>

namespace tallyhand::tools {
namespace {

template <std::size_t N>
std::string_view code_at(const std::array<std::string_view, N>& table, std::uint8_t number) noexcept {
  return number < N ? table[number] : std::string_view("unknown");
}

constexpr std::array<std::string_view, 18> kMappingCodes{
    "mapping_no_distributor",     "mapping_no_net",         "mapping_no_currency",
    "mapping_unnamed_column",     "mapping_personal_column", "mapping_same_name",
    "mapping_header_elsewhere",   "mapping_unreadable",     "mapping_needs_month",
    "mapping_total_differs",      "mapping_no_lines",       "mapping_no_table",
    "mapping_total_rows",         "mapping_several_currencies", "mapping_currency_named",
    "mapping_track_totals",       "mapping_lines_after_total",  "mapping_already_known",
};

constexpr std::array<std::string_view, 7> kLinesCodes{
    "lines_not_found",  "lines_no_track",       "lines_track_not_found",
    "lines_album_only", "lines_rule_not_found", "lines_once_only", "lines_total_out_of_range",
};

std::uint8_t number_of(auto refusal) noexcept { return static_cast<std::uint8_t>(refusal); }

// A periods failure as the page reads it. A report file that cannot be read says so ("report_empty"
// for a file without a byte, "report_unreadable" for the rest, its message naming why) rather
// than the "period" of every other failure of the layer.
std::string_view periods_code(const periods::PeriodsError& error) noexcept {
  if (error.kind() == periods::PeriodsError::Kind::period_issued) return "already_issued";
  if (const store::StoreError* stored = error.store_error();
      stored != nullptr && stored->kind() == store::StoreError::Kind::blob_missing) {
    return kMissingFileCode;
  }
  if (const periods::ReportFileError* file = error.report_file_error()) {
    return file->kind() == periods::ReportFileError::Kind::empty_file ? "report_empty" : "report_unreadable";
  }
  return "period";
}

}  // namespace

std::string_view mapping_refusal_code(MappingRefusal refusal) noexcept {
  return code_at(kMappingCodes, number_of(refusal));
}
std::string_view lines_refusal_code(LinesRefusal refusal) noexcept { return code_at(kLinesCodes, number_of(refusal)); }

MappingError MappingError::refused(MappingRefusal refusal, std::string detail_json) {
  MappingError error;
  error.refusal_ = refusal;
  error.detail_ = std::move(detail_json);
  return error;
}

MappingError MappingError::report(ReportRefusal refusal) {
  MappingError error;
  error.report_ = refusal;
  return error;
}

std::string_view MappingError::code() const noexcept {
  if (report_) return report_refusal_code(*report_);
  return refusal_ ? mapping_refusal_code(*refusal_) : std::string_view("unknown");
}

ToolError ToolError::unknown_command(std::string name) { return ToolError(Kind::unknown_command, {}, std::move(name)); }
ToolError ToolError::needs_approval() { return ToolError(Kind::needs_approval); }
ToolError ToolError::bad_input(std::string message) { return ToolError(Kind::bad_input, {}, std::move(message)); }
ToolError ToolError::store(store::WriteError refusal) { return ToolError(Kind::store, std::move(refusal)); }
ToolError ToolError::not_found() { return ToolError(Kind::not_found); }
ToolError ToolError::storage(store::StoreError error) { return ToolError(Kind::storage, std::move(error)); }
ToolError ToolError::periods(periods::PeriodsError error) { return ToolError(Kind::periods, std::move(error)); }
ToolError ToolError::report(ReportRefusal refusal) { return ToolError(Kind::report, {}, {}, number_of(refusal)); }
ToolError ToolError::mapping(MappingError error) { return ToolError(Kind::mapping, std::move(error)); }
ToolError ToolError::file(std::string cause) { return ToolError(Kind::file, {}, std::move(cause)); }
ToolError ToolError::key_date(KeyDateRefusal refusal) { return ToolError(Kind::key_date, {}, {}, number_of(refusal)); }
ToolError ToolError::lines(LinesRefusal refusal) { return ToolError(Kind::lines, {}, {}, number_of(refusal)); }
ToolError ToolError::update_required() { return ToolError(Kind::update_required); }
ToolError ToolError::out_of_memory() { return ToolError(Kind::out_of_memory); }
ToolError ToolError::settings(periods::SettingsRefusal refusal, std::string detail) {
  return ToolError(Kind::settings, {}, std::move(detail), number_of(refusal));
}
ToolError ToolError::use_command() { return ToolError(Kind::use_command); }
ToolError ToolError::correction(CorrectionRefusal refusal, std::string detail) {
  return ToolError(Kind::correction, {}, std::move(detail), number_of(refusal));
}

ToolError ToolError::from_correction(periods::CorrectionError error) {
  if (const auto* refused = error.refused()) return correction(refused->refusal, refused->describe());
  return from_periods(*error.failure());
}

ToolError ToolError::from_periods(periods::PeriodsError error) {
  if (const auto refusal = error.settings_refusal()) return settings(*refusal, std::string(error.settings_detail()));
  return periods(std::move(error));
}

ToolError ToolError::from_commit(store::CommitError error) {
  if (auto* refusal = std::get_if<store::WriteError>(&error)) return store(std::move(*refusal));
  return storage(std::get<store::StoreError>(std::move(error)));
}

const store::WriteError* ToolError::write_error() const noexcept { return std::get_if<store::WriteError>(&payload_); }
const store::StoreError* ToolError::store_error() const noexcept { return std::get_if<store::StoreError>(&payload_); }
const periods::PeriodsError* ToolError::periods_error() const noexcept {
  return std::get_if<periods::PeriodsError>(&payload_);
}
const MappingError* ToolError::mapping_error() const noexcept { return std::get_if<MappingError>(&payload_); }

std::string ToolError::message() const {
  const std::string_view code = tool_error_code(*this);
  switch (kind_) {
    case Kind::unknown_command:
      return fmt::format("{}: no operation is called \"{}\"", code, text_);
    case Kind::bad_input:
    case Kind::file:
      return fmt::format("{}: {}", code, text_);
    case Kind::store:
      return fmt::format("{}: {}", code, write_error()->message());
    case Kind::storage:
      return fmt::format("{}: {}", code, store_error()->message());
    case Kind::periods:
      return fmt::format("{}: {}", code, periods_error()->message());
    case Kind::settings:
      return text_.empty() ? std::string(code) : fmt::format("{}: {}", code, text_);
    case Kind::correction:
      return text_.empty() ? std::string(code) : text_;
    case Kind::out_of_memory:
      return fmt::format("{}: the operation needed more memory than this computer could give it and was stopped; "
                         "nothing was changed",
                         code);
    default:
      return std::string(code);
  }
}

std::string_view tool_error_code(const ToolError& error) noexcept {
  using Kind = ToolError::Kind;
  switch (error.kind()) {
    case Kind::unknown_command: return "unknown_command";
    case Kind::needs_approval: return "needs_approval";
    case Kind::bad_input: return "bad_input";
    case Kind::store:
      switch (error.write_error()->kind()) {
        case store::WriteError::Kind::row_frozen: return "frozen";
        case store::WriteError::Kind::row_changed: return "content_changed";
        default: return "refused";
      }
    case Kind::not_found: return "not_found";
    case Kind::storage:
      return error.store_error()->kind() == store::StoreError::Kind::blob_missing ? kMissingFileCode : "storage";
    case Kind::periods: return periods_code(*error.periods_error());
    case Kind::report: return report_refusal_code(static_cast<ReportRefusal>(error.refusal_number()));
    case Kind::mapping: return error.mapping_error()->code();
    case Kind::file: return "file";
    case Kind::key_date: return key_date_refusal_code(static_cast<KeyDateRefusal>(error.refusal_number()));
    case Kind::lines: return code_at(kLinesCodes, error.refusal_number());
    case Kind::update_required: return "update_required";
    case Kind::settings:
      return periods::settings_refusal_code(static_cast<periods::SettingsRefusal>(error.refusal_number()));
    case Kind::use_command: return "use_command";
    case Kind::correction:
      return periods::correction_refusal_code(static_cast<CorrectionRefusal>(error.refusal_number()));
    case Kind::out_of_memory: return "out_of_memory";
  }
  return "unknown";
}

}  // namespace tallyhand::tools
