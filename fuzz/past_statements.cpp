// The label's past statements file (`history_preview`, `import_history`): any bytes as the file,
// on a workspace of three accounts and an issued run (statement_files.hpp), today being June 2025.
//
// Properties: the preview never fails on the file (its problems are part of the answer) and is
// the same twice; a file that gives no table is "unreadable" alone; problems without a row come
// alone, and row problems come in row order, below the header; an accepted statement names one
// of the accounts, ends before today's month and before the issued run, and overlaps no other of
// its account; the columns the preview recognised, given back as the caller's mapping, give the
// same preview; the import stores exactly the accepted statements, and importing again stores
// nothing and finds each of them already there.
#include <string>

#include <nlohmann/json.hpp>

#include "imports/past_statements.hpp"
#include "periods/authored.hpp"
#include "reports/file.hpp"
#include "statement_files.hpp"

using namespace tallyhand;

namespace {

constexpr base::YearMonthParts kToday{2025, 6};
constexpr base::YearMonthParts kFirstRun{2024, 1};

bool known_account(const std::string& id) {
  for (const auto& account : fuzz::kStatementAccounts) {
    if (account.first == id) return true;
  }
  return false;
}

bool overlap(const base::Period& a, const base::Period& b) { return !(a.to < b.from || b.to < a.from); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  static const std::filesystem::path scratch = fuzz::scratch_folder("past_statements");
  const fuzz::Bytes file(data, size);
  store::WorkspaceDb db = fuzz::fresh_statement_workspace(scratch / "workspace.db");

  auto preview = imports::history_preview(db, file, std::nullopt, kToday);
  FUZZ_CHECK(preview.has_value());
  const nlohmann::json shown = imports::history_preview_json(*preview);
  auto again = imports::history_preview(db, file, std::nullopt, kToday);
  FUZZ_CHECK(again.has_value() && imports::history_preview_json(*again) == shown);

  if (!reports::open_table_file(file).has_value()) {
    FUZZ_CHECK(preview->problems.size() == 1 && preview->problems[0].code == imports::HistoryProblemCode::unreadable);
  }
  bool whole_file = false;
  std::uint32_t last_row = 1;
  for (const imports::HistoryProblem& problem : preview->problems) {
    if (!problem.row) {
      FUZZ_CHECK(preview->problems.size() == 1 && preview->statements.empty());
      whole_file = true;
      continue;
    }
    FUZZ_CHECK(*problem.row > last_row);
    last_row = *problem.row;
  }
  for (std::size_t i = 0; i < preview->statements.size(); ++i) {
    const imports::AcceptedStatement& s = preview->statements[i];
    FUZZ_CHECK(known_account(s.account));
    FUZZ_CHECK(!s.artist.empty() && s.artist.front() != ' ' && s.artist.back() != ' ');
    FUZZ_CHECK(s.period.from <= s.period.to && s.period.to < kToday && s.period.to < kFirstRun);
    for (std::size_t j = 0; j < i; ++j) {
      const imports::AcceptedStatement& t = preview->statements[j];
      FUZZ_CHECK(t.account != s.account || !overlap(t.period, s.period));
    }
  }
  if (!whole_file) {
    auto mapped = imports::history_preview(db, file, preview->mapping, kToday);
    FUZZ_CHECK(mapped.has_value() && imports::history_preview_json(*mapped) == shown);
  }

  std::uint64_t time = 1'760'000'000'000;
  const periods::Writer writer{db, fuzz::statement_files_identity(), fuzz::statement_files_author(), ++time};
  auto imported = imports::import_history(writer, file, std::nullopt, kToday, "EUR");
  FUZZ_CHECK(imported.has_value());
  FUZZ_CHECK(imports::history_preview_json(imported->preview) == shown);
  FUZZ_CHECK(imported->imported.size() == preview->statements.size());
  for (std::size_t i = 0; i < imported->imported.size(); ++i) {
    const auto& s = preview->statements[i];
    FUZZ_CHECK(imported->imported[i] == imports::imported_statement_id(s.account, s.period.to));
    auto row = store::read_row(db, "statement", imported->imported[i]);
    FUZZ_CHECK(row.has_value() && row->has_value() && (*row)->frozen);
  }
  const periods::Writer second{db, fuzz::statement_files_identity(), fuzz::statement_files_author(), ++time};
  auto repeated = imports::import_history(second, file, std::nullopt, kToday, "EUR");
  FUZZ_CHECK(repeated.has_value() && repeated->imported.empty());
  std::size_t already = 0;
  for (const auto& problem : repeated->preview.problems) {
    if (problem.code == imports::HistoryProblemCode::already_there) ++already;
  }
  FUZZ_CHECK(already >= imported->imported.size());
  return 0;
}
