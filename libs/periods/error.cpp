#include "periods/error.hpp"

#include <array>
#include <type_traits>

#include <fmt/core.h>

namespace tallyhand::periods {
namespace {

constexpr std::array<std::string_view, 9> kRefusalCodes = {
    "currency_locked", "bad_currency",     "bad_period_length",      "period_issued",          "same_currency",
    "bad_rate",        "currency_changed", "not_the_current_period", "period_overlaps_issued",
};

template <typename T, typename Variant>
const T* payload_of(const Variant& payload) {
  return std::get_if<T>(&payload);
}

}  // namespace

ReportFileError ReportFileError::rejected_value(terms::ValueCheckError error) {
  ReportFileError out(Kind::rejected_value);
  out.value_error_ = std::move(error);
  return out;
}

std::string ReportFileError::message() const {
  switch (kind_) {
    case Kind::empty_file: return "the file is empty";
    case Kind::archive: return "the archive could not be opened: " + text_;
    case Kind::spreadsheet: return "the spreadsheet could not be opened: " + text_;
    case Kind::text_table: return "the text could not be parsed as a table: " + text_;
    case Kind::no_table_in_archive: return "the archive holds no table we can read";
    case Kind::archive_too_large:
      return fmt::format("the archive is too large to open safely ({} bytes once unpacked)", count_);
    case Kind::template_not_valid: return "the template is not valid: " + text_;
    case Kind::no_header_row: return "no header row holds the columns the template requires";
    case Kind::unreadable_cells: return fmt::format("{} cell(s) cannot be read", count_);
    case Kind::template_question: return "the template needs an answer before it can run: " + text_;
    case Kind::totals_without_proof:
      return fmt::format("{} row(s) read as totals and nothing proves they are not sales", count_);
    case Kind::track_rows_as_totals: return fmt::format("{} row(s) name a track and read as totals", count_);
    case Kind::track_rows_after_total: return fmt::format("{} row(s) name a track after the file's total", count_);
    case Kind::rejected_value: return value_error_ ? value_error_->message() : std::string();
    case Kind::too_large: return text_;
    case Kind::not_a_table: return fmt::format("this is {}, not a report table", text_);
  }
  return {};
}

std::string DocumentError::message() const {
  switch (kind_) {
    case Kind::bad_issue_date: return "the issue date is not a real date";
    case Kind::layout: return "the statement could not be laid out: " + text_;
    case Kind::pdf: return "the PDF could not be written: " + text_;
  }
  return {};
}

std::string_view settings_refusal_code(SettingsRefusal refusal) {
  return kRefusalCodes.at(static_cast<std::size_t>(refusal));
}

std::optional<SettingsRefusal> settings_refusal_from_number(int number) {
  if (number < 0 || number >= static_cast<int>(kRefusalCodes.size())) return std::nullopt;
  return static_cast<SettingsRefusal>(number);
}

PeriodsError PeriodsError::from_store(store::StoreError error) {
  return PeriodsError(Payload(std::in_place_index<0>, std::move(error)));
}

PeriodsError PeriodsError::from_write(store::WriteError error) {
  return PeriodsError(Payload(std::in_place_index<1>, std::move(error)));
}

PeriodsError PeriodsError::from_commit(store::CommitError error) {
  if (auto* refusal = std::get_if<store::WriteError>(&error)) return from_write(std::move(*refusal));
  return from_store(std::get<store::StoreError>(std::move(error)));
}

PeriodsError PeriodsError::report_file(ReportFileError error) {
  return PeriodsError(Payload(std::in_place_index<2>, std::move(error)));
}

PeriodsError PeriodsError::document(DocumentError error) {
  return PeriodsError(Payload(std::in_place_index<3>, std::move(error)));
}

PeriodsError PeriodsError::unreadable_row(std::string row_id, std::string_view table) {
  return PeriodsError(Payload(std::in_place_index<4>, UnreadableRowPayload{std::move(row_id), std::string(table)}));
}

PeriodsError PeriodsError::period_issued() { return PeriodsError(Payload(std::in_place_index<5>)); }

PeriodsError PeriodsError::settings_refused(SettingsRefusal refusal, std::string detail) {
  return PeriodsError(Payload(std::in_place_index<6>, SettingsPayload{refusal, std::move(detail)}));
}

PeriodsError PeriodsError::relay_refused(std::string text) {
  return PeriodsError(Payload(std::in_place_index<7>, RelayPayload{std::move(text)}));
}

const store::StoreError* PeriodsError::store_error() const noexcept { return payload_of<store::StoreError>(payload_); }
const store::WriteError* PeriodsError::write_error() const noexcept { return payload_of<store::WriteError>(payload_); }
const ReportFileError* PeriodsError::report_file_error() const noexcept {
  return payload_of<ReportFileError>(payload_);
}
const DocumentError* PeriodsError::document_error() const noexcept { return payload_of<DocumentError>(payload_); }

std::optional<SettingsRefusal> PeriodsError::settings_refusal() const noexcept {
  if (const auto* settings = payload_of<SettingsPayload>(payload_)) return settings->refusal;
  return std::nullopt;
}

std::string_view PeriodsError::settings_detail() const noexcept {
  const auto* settings = payload_of<SettingsPayload>(payload_);
  return settings != nullptr ? std::string_view(settings->detail) : std::string_view();
}

std::string_view PeriodsError::row_id() const noexcept {
  const auto* row = payload_of<UnreadableRowPayload>(payload_);
  return row != nullptr ? std::string_view(row->row_id) : std::string_view();
}

std::string_view PeriodsError::table() const noexcept {
  const auto* row = payload_of<UnreadableRowPayload>(payload_);
  return row != nullptr ? std::string_view(row->table) : std::string_view();
}

std::string_view PeriodsError::relay_text() const noexcept {
  const auto* relay = payload_of<RelayPayload>(payload_);
  return relay != nullptr ? std::string_view(relay->text) : std::string_view();
}

std::string PeriodsError::message() const {
  return std::visit(
      [](const auto& payload) -> std::string {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, store::WriteError>) {
          return "refused by the store: " + payload.message();
        } else if constexpr (std::is_same_v<T, UnreadableRowPayload>) {
          return fmt::format("row {} of {} cannot be read", payload.row_id, payload.table);
        } else if constexpr (std::is_same_v<T, PeriodIssuedPayload>) {
          return "this period is already issued: corrections are new statements";
        } else if constexpr (std::is_same_v<T, SettingsPayload>) {
          const std::string_view code = settings_refusal_code(payload.refusal);
          if (payload.detail.empty()) return fmt::format("refused by the label's settings: {}", code);
          return fmt::format("refused by the label's settings: {}: {}", code, payload.detail);
        } else if constexpr (std::is_same_v<T, RelayPayload>) {
          return "the relay refused: " + payload.text;
        } else {
          return payload.message();  // StoreError, ReportFileError, DocumentError
        }
      },
      payload_);
}

PeriodsError unreadable_statement(std::string_view row_id) {
  return PeriodsError::unreadable_row(std::string(row_id), "statement");
}
PeriodsError unreadable_fx_rate(std::string_view row_id) {
  return PeriodsError::unreadable_row(std::string(row_id), "fx_rate");
}
PeriodsError unreadable_income_entry(std::string_view row_id) {
  return PeriodsError::unreadable_row(std::string(row_id), "income_entry");
}
PeriodsError unreadable_ledger_entry(std::string_view row_id) {
  return PeriodsError::unreadable_row(std::string(row_id), "ledger_entry");
}
PeriodsError unreadable_deal_version(std::string_view row_id) {
  return PeriodsError::unreadable_row(std::string(row_id), "deal_version");
}

}  // namespace tallyhand::periods
