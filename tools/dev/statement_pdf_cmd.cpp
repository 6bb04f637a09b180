// tallyhand-dev statement-pdf DOC.json SNAPSHOT.json YYYY-MM-DD OUT.pdf
// Typesets a statement document record (DOC.json, as `build_statement_doc` writes it) with the
// statement template, attaching SNAPSHOT.json's bytes as "snapshot.json", dated on the issue day
// and identified by the BLAKE3 fingerprint of the snapshot, exactly as issuing does; writes the
// PDF to OUT.pdf (written beside it and renamed) and prints its size and the fingerprint.
#include <cinttypes>
#include <cstdio>
#include <span>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/files.hpp"
#include "base/json_text.hpp"
#include "command.hpp"
#include "statement/typesetting.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kStatementPdfUsage = "statement-pdf DOC.json SNAPSHOT.json YYYY-MM-DD OUT.pdf";

std::optional<std::string> read_text(const std::string& path) {
  auto bytes = base::read_file(path);
  if (!bytes) {
    fmt::print(stderr, "tallyhand-dev statement-pdf: cannot read \"{}\": {}\n", path, bytes.error().message());
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

// The issue day written "YYYY-MM-DD" (the year may have more digits or a "-"), checked as the
// typesetting procedure checks it.
std::optional<base::Date> read_issue_date(const std::string& text) {
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  char after = 0;
  if (std::sscanf(text.c_str(), "%" SCNd64 "-%2d-%2d%c", &year, &month, &day, &after) != 3 ||
      text.size() < 10 || text[text.size() - 3] != '-' || text[text.size() - 6] != '-') {
    fmt::print(stderr, "tallyhand-dev statement-pdf: the date must be written YYYY-MM-DD, got \"{}\"\n", text);
    return std::nullopt;
  }
  auto checked = statement::check_document_date(year, month, day);
  if (!checked) {
    fmt::print(stderr, "{}\n", checked.error().message());
    return std::nullopt;
  }
  return *checked;
}

int run_statement_pdf(std::span<const std::string> args) {
  if (args.size() != 4) return usage(kStatementPdfUsage);
  const auto doc_text = read_text(args[0]);
  const auto snapshot = read_text(args[1]);
  if (!doc_text || !snapshot) return 1;
  const nlohmann::json doc = base::parse_json_text(*doc_text);
  if (!doc.is_object()) {
    fmt::print(stderr, "tallyhand-dev statement-pdf: \"{}\" is not a JSON object\n", args[0]);
    return 1;
  }
  const auto issued_on = read_issue_date(args[2]);
  if (!issued_on) return 1;

  const std::string fingerprint = base::blake3_hex(*snapshot);
  auto pdf = statement::typeset_statement(statement::shared_typesetter(), doc, *snapshot, *issued_on, fingerprint);
  if (!pdf) {
    fmt::print(stderr, "{}\n", pdf.error().message());
    return 1;
  }
  if (auto written = base::write_file_atomically(args[3], *pdf, 0644); !written) {
    fmt::print(stderr, "tallyhand-dev statement-pdf: cannot write \"{}\": {}\n", args[3], written.error().message());
    return 1;
  }
  fmt::print("{} bytes, fingerprint {}\n", pdf->size(), fingerprint);
  return 0;
}

const Registration registration{
    {"statement-pdf", "typesets a statement document record into a PDF with its snapshot attached", run_statement_pdf}};

}  // namespace
}  // namespace tallyhand::dev
