// The report-lines path: a table read from a report file, recognised against a template, its
// rows read into lines. The input is a template's JSON text, a NUL byte, then the report file;
// without a NUL (or with a template that does not read) the built-in templates are used. A
// template that reads also makes the round trip through its stored form.
//
// Properties: a stored template reads back equal; the lines of a reading sum, currency by
// currency, to the report's net totals, and each row number is within the table.
#include <map>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "report_support.hpp"
#include "reports/builtin_template.hpp"
#include "reports/file.hpp"
#include "reports/layout.hpp"
#include "reports/lines.hpp"
#include "reports/template_store.hpp"

using namespace tallyhand;

namespace {

std::optional<reports::Template> template_of(std::string_view text) {
  const nlohmann::json value = base::parse_json_text(text);
  if (value.is_discarded()) return std::nullopt;
  auto parsed = reports::parse_template_value(value);
  if (!parsed) return std::nullopt;
  if (const auto stored = reports::template_to_json(*parsed)) {
    const auto reread = reports::read_stored_template(*stored);
    FUZZ_CHECK(reread && *reread == *parsed);
    FUZZ_CHECK(reports::template_json_text(*reread) == reports::template_json_text(*parsed));
  }
  return std::move(*parsed);
}

void check_lines(const reports::ParsedReport& report, const reports::ReportTable& table) {
  std::map<std::string, base::Decimal> sums;
  for (const reports::Line& line : report.lines) {
    FUZZ_CHECK(line.row_no >= 1 && line.row_no <= table.rows.size());
    const std::string currency(line.currency);
    auto [at, fresh] = sums.try_emplace(currency, line.net);
    if (fresh) continue;
    const auto sum = at->second.add(line.net);
    FUZZ_CHECK(sum.has_value());  // an overflowing sum is refused as an unreadable cell
    at->second = *sum;
  }
  FUZZ_CHECK(sums.size() == report.net_by_currency.size());
  for (const auto& [currency, sum] : sums) {
    const auto found = report.net_by_currency.find(currency);
    FUZZ_CHECK(found != report.net_by_currency.end() && found->second == sum);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(fuzz::Bytes(data, size));
  const std::size_t nul = input.find('\0');
  std::vector<reports::Template> templates;
  std::string_view file = input;
  if (nul != input.npos) {
    file = input.substr(nul + 1);
    if (auto parsed = template_of(input.substr(0, nul))) templates.push_back(std::move(*parsed));
  }
  if (templates.empty()) templates = reports::builtin_templates();

  const auto tables = reports::open_table_file(fuzz::as_bytes(file), fuzz::report_limits());
  if (!tables) return 0;

  reports::ReadingAnswers answers;
  if (size % 2) {
    answers.currency = "EUR";
    answers.home_country = "fr";
    answers.sale_month = base::YearMonthParts{2024, 3};
  }
  for (const reports::ReportTable& table : *tables) {
    for (const reports::Template& tmpl : templates) {
      const auto layout = reports::recognise_table_layout(table, tmpl);
      if (!layout) continue;
      const auto report = reports::recognise_columns(*layout, table, answers);
      if (report) check_lines(*report, table);
    }
  }
  return 0;
}
