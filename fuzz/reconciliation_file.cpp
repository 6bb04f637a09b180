// The reconciliation's statement file (`reconcile_statements` with a file): any bytes as the
// file, on a workspace of three accounts and an issued run (statement_files.hpp), for a period
// the first byte picks (one of them issued).
//
// Properties: the reconciliation never fails on the file and answers the same twice; it is
// "already issued" exactly for the issued period, "unreadable" exactly when the bytes give no
// table, blocked only by a figure too large to compute; the file's problems are a missing artist
// column alone, or the rows' problems in row order (below the header) followed by the rows of
// another period in row order, a bad number naming one of the compared figures; the columns it
// used, given back as the caller's mapping, give the same reconciliation.
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "imports/reconciliation.hpp"
#include "reports/file.hpp"
#include "statement_files.hpp"
#include "store/blob.hpp"

using namespace tallyhand;

namespace {

const base::Period kPeriods[] = {{{2023, 7}, {2023, 12}}, {{2024, 1}, {2024, 6}}, {{2024, 7}, {2024, 12}}, {{2023, 1}, {2023, 12}}};
constexpr std::size_t kIssued = 1;

std::string shown(const imports::ReconcileOutcome& outcome) {
  if (const auto* done = std::get_if<imports::Reconciliation>(&outcome)) return imports::reconciliation_json(*done).dump();
  if (const auto* blocked = std::get_if<imports::Blocked>(&outcome)) return "blocked " + nlohmann::json(blocked->blockers).dump();
  return std::holds_alternative<imports::Unreadable>(outcome) ? "unreadable" : "issued";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  static const std::filesystem::path scratch = fuzz::scratch_folder("reconciliation_file");
  static const store::BlobStore blobs = [] {
    auto opened = store::open_blob_store(scratch / "blobs", crypto::SymmetricKey::copy_of(fuzz::statement_files_key()));
    FUZZ_CHECK(opened.has_value());
    return std::move(*opened);
  }();
  const std::size_t period = data[0] % std::size(kPeriods);
  const fuzz::Bytes file(data + 1, size - 1);
  store::WorkspaceDb db = fuzz::fresh_statement_workspace(scratch / "workspace.db");

  imports::ReconcileRequest request;
  request.period = kPeriods[period];
  request.currency = "EUR";
  request.file = std::vector<std::uint8_t>(file.begin(), file.end());
  request.document.period = request.period;
  request.document.currency = "EUR";
  auto outcome = imports::reconcile_statements(db, blobs, request);
  FUZZ_CHECK(outcome.has_value());
  const std::string first = shown(*outcome);
  auto again = imports::reconcile_statements(db, blobs, request);
  FUZZ_CHECK(again.has_value() && shown(*again) == first);

  FUZZ_CHECK(std::holds_alternative<imports::AlreadyIssued>(*outcome) == (period == kIssued));
  if (period == kIssued) return 0;
  const auto tables = reports::open_table_file(file);
  FUZZ_CHECK(std::holds_alternative<imports::Unreadable>(*outcome) == (!tables || tables->empty()));
  if (const auto* blocked = std::get_if<imports::Blocked>(&*outcome)) {
    FUZZ_CHECK(blocked->blockers.size() == 1 && blocked->problems.empty());
  }
  const auto* done = std::get_if<imports::Reconciliation>(&*outcome);
  if (done == nullptr) return 0;

  using Kind = imports::FileProblem::Kind;
  const auto& problems = done->problems;
  bool other_periods = false;
  std::uint32_t last_row = 1;
  for (const imports::FileProblem& problem : problems) {
    if (problem.kind == Kind::no_artist_column) {
      FUZZ_CHECK(problems.size() == 1 && problem.row == 0);
      continue;
    }
    if (problem.kind == Kind::other_period && !other_periods) {
      other_periods = true;
      last_row = 1;
    }
    FUZZ_CHECK(other_periods == (problem.kind == Kind::other_period));
    // A row may have several bad numbers, one per figure.
    FUZZ_CHECK(problem.row > last_row || (problem.row == last_row && problem.kind == Kind::bad_number));
    last_row = problem.row;
    if (problem.kind == Kind::bad_number) {
      FUZZ_CHECK(problem.column != reports::FigureKind::artist && problem.column != reports::FigureKind::period);
    }
  }
  FUZZ_CHECK(done->mapping.has_value());
  request.mapping = done->mapping;
  auto mapped = imports::reconcile_statements(db, blobs, request);
  FUZZ_CHECK(mapped.has_value() && shown(*mapped) == first);
  return 0;
}
