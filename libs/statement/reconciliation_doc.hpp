// The reconciliation report: the PDF that puts the label's own past statements beside the
// statements rebuilt from the same reports and contracts. This file turns a comparison into the
// document record the reconciliation template reads, names the file, and lays the report out
// with the typesetting procedure of every document: the same comparison, label and date always
// give the same bytes (the PDF's date is the made date, its identifier a BLAKE3 hash of the
// comparison).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "periods/label_settings.hpp"
#include "reports/statement_comparison.hpp"
#include "statement/typesetter.hpp"

namespace tallyhand::store {
class WorkspaceDb;
}

namespace tallyhand::statement {

// What the report says besides the comparison.
struct ReconciliationDocOptions {
  base::Period period;
  std::string currency;  // the label currency
  // The date the report bears, as given; checked before anything is laid out.
  std::int64_t year = 2026;
  std::int64_t month = 1;
  std::int64_t day = 1;
  bool english = false;
  bool example = false;
};

// The document record: every text in the chosen language, every figure written by the
// formatting functions. Pure.
nlohmann::json build_reconciliation_doc(const periods::LabelIdentity& label, const ReconciliationDocOptions& options,
                                        const reports::ComparisonSummary& reconciliation);

// One artist's "lines": one row per figure that has our value or theirs, in figure order; the
// rate as percentages, the rest as amounts in `currency`; an absent value is "".
nlohmann::json build_reconciliation_rows(const std::array<reports::FigureComparison, 7>& lines, bool english,
                                         std::string_view currency);

// "Reconciliation 2024-01-2024-06.pdf" in English, "Rapprochement 2024-01-2024-06.pdf" in
// French.
std::string reconciliation_file_name(const base::Period& period, bool english);

// The 64-hex BLAKE3 hash of a deterministic JSON text of the comparison: the PDF's identifier.
std::string reconciliation_identifier(const reports::ComparisonSummary& reconciliation);

struct ReportFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Reads the label's name and address, checks the date ("the issue date is not a real date"),
// builds the record and typesets it with the reconciliation template. Failures: the store's,
// or the document errors of the typesetting procedure.
std::expected<ReportFile, periods::PeriodsError> render_reconciliation_report(
    store::WorkspaceDb& db, Typesetter& typesetter, const ReconciliationDocOptions& options,
    const reports::ComparisonSummary& reconciliation);

}  // namespace tallyhand::statement
