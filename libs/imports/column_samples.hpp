// What each column of a table holds, as the mapping editor shows it beside the columns: its
// first value, how that value reads as a sale month under each date format, whether its dates
// could be day-first and month-first alike, and its few distinct values. Reads only.
#pragma once

#include <cstddef>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "reports/table.hpp"

namespace tallyhand::imports {

// A row below the header that is not blank, with its index in the table (from 0).
struct DataRow {
  std::size_t index = 0;
  reports::TableRow cells;
};

// The rows after `header_row` that are not blank (every cell empty once trimmed).
std::vector<DataRow> data_rows(const reports::TableRows& rows, std::size_t header_row);

// One mark per header cell: the header names personal data.
std::vector<bool> personal_flags(reports::TableRow header);

// One sample per header cell that is neither blank nor personal, left to right:
//   {"index", "name" (trimmed header), "first" (first non-blank value, trimmed, "" for none),
//    "months" (format name to "YYYY-MM" for each date format "first" reads under, in format
//    order), "day_month_tie" (the first 500 values all read day-first and month-first, with
//    three digit groups, and at least one gives two months: with four-digit years, else with
//    two-digit ones), "tie_formats" (the day-first and the month-first format of that tie, or
//    null), "values" (distinct values, null past 24)}.
std::vector<nlohmann::json> column_guesses(const reports::TableRows& rows, std::size_t header_row,
                                           reports::TableRow header, const std::vector<bool>& personal,
                                           const std::vector<DataRow>& data);

}  // namespace tallyhand::imports
