// The figures of the yearly report, recomputed from the stored records on every call: what the
// distributors paid in, what the artists earned, what was recouped and paid, how many statements
// went out and to how many artists, the five who earned most and the key dates of the coming
// twelve months. Only reads.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "periods/error.hpp"
#include "statement/yearly_report.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::statement_run {

// The years there is something to report for, newest first: the sale months' years of every
// line of the reports in force (supplementary ones too) and the last months' years of the
// statements whose period reads. The loaders' and the store's errors are passed on.
std::expected<std::vector<std::int32_t>, periods::PeriodsError> report_years(store::WorkspaceDb& db,
                                                                             const store::BlobStore& blobs);

// The year's figures in `currency`, key dates counted from `today` ("YYYY-MM-DD"; an unreadable
// day counts from 1 January 1970).
//
// Lines: every line of a report in force that is not supplementary and whose sale month lies in
// the year counts, unless an issued run covers its month and left it out, or no run covers it
// and the label decided to leave it out. Lines in `currency` add their net; a line in another
// currency adds its net converted at the rate the label entered for its month (`LabelRates`),
// summed per currency and rounded to the cent once; one whose month has no rate is only added
// to its currency's unconverted receipts and counted as a distinct "report name:currency" text.
// Statements: the statements whose period ends in the year. Every one adds its "due" to what was
// paid and its account to the artists; those no statement replaces also add their earned and
// recouped (an imported one from its "figures", an issued one from its snapshot) and count as
// statements. A snapshot that cannot be read (no blob id, a blob missing or damaged, bytes that
// are not JSON) adds nothing and is counted in `unreadable`, so the report says it is
// incomplete; a store failure other than a missing or damaged blob fails the call. Figures are
// read as every stored figure is (`figure_or_zero`): a decimal text, anything else zero. A sum
// that leaves the decimal's range or the whole cents of 64 bits (the answer's unit) fails the
// call with the unreadable row (the report or statement whose amount took it there), never a
// total that kept the last value that fitted.
std::expected<statement::YearlyFigures, periods::PeriodsError> yearly_figures(store::WorkspaceDb& db,
                                                                              const store::BlobStore& blobs,
                                                                              std::int32_t year,
                                                                              std::string_view currency,
                                                                              std::string_view today);

}  // namespace tallyhand::statement_run
