// The typesetting procedure of the three documents (the statement, the reconciliation report
// and the yearly report): a template, its inputs, the document's date and its identifier in; the
// PDF's bytes out. The same inputs always give the same bytes: the PDF's date is the document's
// date (never the clock) and its file identifier comes from the document identifier.
//
// Failures are the document errors of the periods layer:
//   "the issue date is not a real date"                   the date is checked before anything
//                                                           is built (`check_document_date`)
//   "the statement could not be laid out: {engine's text}"  compiling failed (a key missing from
//                                                           the record, a template error, the
//                                                           typesetter not running)
//   "the PDF could not be written: {messages joined by "; "}"
// The messages say "statement" for all three documents.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "statement/typesetter.hpp"

namespace tallyhand::statement {

// The date as a real calendar day: year -9999 to 9999, month 1 to 12, day within the month
// (Gregorian leap years); otherwise `bad_issue_date`.
std::expected<base::Date, periods::DocumentError> check_document_date(std::int64_t year, std::int64_t month,
                                                                      std::int64_t day);

// A document record as the template reads it: compact JSON, keys in sorted order, non-ASCII
// written as it is (a malformed UTF-8 byte becomes U+FFFD rather than failing).
std::string document_json_text(const nlohmann::json& record);

// Typesets `main` with `inputs`, dated `date` (midnight UTC as the engine's timestamp), and
// gives the PDF the file identifier of `identifier`.
std::expected<std::vector<std::uint8_t>, periods::DocumentError> typeset_document(Typesetter& typesetter,
                                                                                  std::string_view main,
                                                                                  const TypesetInputs& inputs,
                                                                                  const base::Date& date,
                                                                                  std::string_view identifier);

// The statement PDF: the statement template with the inputs "doc" (the record's JSON text) and
// "snapshot", dated on the issue day, identified by the fingerprint. The template attaches the
// snapshot's bytes unchanged as "snapshot.json".
std::expected<std::vector<std::uint8_t>, periods::DocumentError> typeset_statement(Typesetter& typesetter,
                                                                                   const nlohmann::json& doc,
                                                                                   std::string_view snapshot,
                                                                                   const base::Date& issued_on,
                                                                                   std::string_view fingerprint);

// The same from the record's JSON text (`document_json_text`).
std::expected<std::vector<std::uint8_t>, periods::DocumentError> typeset_statement_text(Typesetter& typesetter,
                                                                                        std::string doc,
                                                                                        std::string_view snapshot,
                                                                                        const base::Date& issued_on,
                                                                                        std::string_view fingerprint);

}  // namespace tallyhand::statement
