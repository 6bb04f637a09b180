// The input records of the reconciliation and history-import operations, and the small readings
// the arms make of them (the column mapping, today's month).
//
//   ReconcileInput       "from", "to" (required month texts), "currency", "language", "path",
//                        "typed" (list of TheirStatement; null refused), "mapping",
//                        "made_on" [year, month, day], "example" (boolean; null refused)
//   TheirStatement       "artist" (required) and the seven figures as decimal texts (plain or
//                        with an exponent; a JSON number or an empty text is refused); unknown
//                        keys are ignored
//   MappedColumn         "column" (a figure kind's name), "index" (a non-negative integer)
//   HistoryPreviewInput  "path", "mapping", "today"
//   HistoryImportInput   "path", "currency", "mapping", "today", "digest" (the preview's digest
//                        of the file, 64 hex; when given, a file that now differs is refused)
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "reports/statement_comparison.hpp"
#include "reports/statement_figures.hpp"
#include "tools/error.hpp"
#include "tools/input.hpp"

namespace tallyhand::tools {

struct TheirStatementInput {
  std::string artist;
  reports::FigureValues figures;  // in the compared figures' order
};

struct MappedColumn {
  reports::FigureKind column = reports::FigureKind::artist;
  std::uint64_t index = 0;
};

struct ReconcileInput {
  std::string from;
  std::string to;
  std::optional<std::string> currency;
  std::optional<std::string> language;
  std::optional<std::string> path;
  std::vector<TheirStatementInput> typed;
  std::optional<std::vector<MappedColumn>> mapping;
  std::optional<DayParts> made_on;
  bool example = false;
};

struct HistoryPreviewInput {
  std::string path;
  std::optional<std::vector<MappedColumn>> mapping;
  std::string today;
};

struct HistoryImportInput {
  std::string path;
  std::optional<std::string> currency;
  std::optional<std::vector<MappedColumn>> mapping;
  std::string today;
  std::optional<std::string> digest;
};

ReadResult<ReconcileInput> read_reconcile_input(const nlohmann::json& value);
ReadResult<HistoryPreviewInput> read_history_preview_input(const nlohmann::json& value);
ReadResult<HistoryImportInput> read_history_import_input(const nlohmann::json& value);

// The list as a map from kind to column; a kind named twice keeps its later index.
reports::FigureColumns mapping_by_figure(const std::vector<MappedColumn>& mapping);
std::optional<reports::FigureColumns> mapping_by_figure(const std::optional<std::vector<MappedColumn>>& mapping);

// The month of a "today" text: its first seven bytes when it is longer and its eighth byte
// begins a character, the whole text otherwise, read as "YYYY-MM" ("2026-03-14T10:00" gives
// 2026-03; "2026-3-14" is refused).
std::expected<base::YearMonthParts, ToolError> month_of_today(std::string_view today);

}  // namespace tallyhand::tools
