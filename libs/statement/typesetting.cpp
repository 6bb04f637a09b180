/*
 * Turns a template and its named inputs into finished PDF bytes. The statement functions feed one
 * another: the record becomes JSON text, the text and the snapshot become the template's inputs,
 * and the general procedure runs the engine and then stamps the identifier on the result. Errors
 * come back as document errors and stop the chain where they arise. The functions keep no state of
 * their own; the engine process lives in the Typesetter the caller passes in. Date checking stands
 * apart, because typesetting takes a date that is already built.
 */
#include "statement/typesetting.hpp"

#include <nlohmann/json.hpp>

#include "statement/embedded.hpp"
#include "statement/pdf_identifier.hpp"

namespace tallyhand::statement {

std::expected<base::Date, periods::DocumentError> check_document_date(std::int64_t year, std::int64_t month,
                                                                      std::int64_t day) {
  // The year's range is this function's own rule and is tested first; month and day go to
  // Date::make as they came.
  if (year < -9999 || year > 9999) return std::unexpected(periods::DocumentError::bad_issue_date());
  auto date = base::Date::make(year, month, day);
  if (!date) return std::unexpected(periods::DocumentError::bad_issue_date());
  return *date;
}

std::string document_json_text(const nlohmann::json& record) {
  // The replace handler matters: with the library's default, dump throws on malformed UTF-8. The
  // -1 turns indentation off and the false leaves non-ASCII unescaped.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::vector<std::uint8_t>, periods::DocumentError> typeset_document(Typesetter& typesetter,
                                                                                  std::string_view main,
                                                                                  const TypesetInputs& inputs,
                                                                                  const base::Date& date,
                                                                                  std::string_view identifier) {
  constexpr std::int64_t kSecondsPerDay = 86'400;
  // The engine wants seconds, so whole days are scaled: 2024-01-01 is day 19,723 and gives
  // 1,704,067,200.
  auto pdf = typesetter.typeset(main, inputs, date.days_since_epoch() * kSecondsPerDay);
  if (!pdf) return std::unexpected(std::move(pdf.error()));
  // The identifier goes into the finished bytes in place, so this must follow typesetting. If it
  // fails the PDF is dropped, and no caller receives one without its identifier.
  if (auto set = set_pdf_identifier(*pdf, identifier); !set) {
    return std::unexpected(periods::DocumentError::pdf("the document identifier could not be set: " + set.error()));
  }
  return pdf;
}

std::expected<std::vector<std::uint8_t>, periods::DocumentError> typeset_statement(Typesetter& typesetter,
                                                                                   const nlohmann::json& doc,
                                                                                   std::string_view snapshot,
                                                                                   const base::Date& issued_on,
                                                                                   std::string_view fingerprint) {
  return typeset_statement_text(typesetter, document_json_text(doc), snapshot, issued_on, fingerprint);
}

std::expected<std::vector<std::uint8_t>, periods::DocumentError> typeset_statement_text(Typesetter& typesetter,
                                                                                        std::string doc,
                                                                                        std::string_view snapshot,
                                                                                        const base::Date& issued_on,
                                                                                        std::string_view fingerprint) {
  // The map owns its strings: the record's text is moved in, while the snapshot, only a view, is
  // copied.
  const TypesetInputs inputs = {{"doc", std::move(doc)}, {"snapshot", std::string(snapshot)}};
  return typeset_document(typesetter, statement_template(), inputs, issued_on, fingerprint);
}

}  // namespace tallyhand::statement
