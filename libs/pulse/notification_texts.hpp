// The texts of native notifications that depend on a count, a name or a date, in English and
// French, and the identifiers under which each item is posted once. The notification thread
// supplies the fixed titles and links and chooses the language.
//
// Identifiers, each placeholder filled in order:
//   key date reminder      "key_date/{row}/{stage}"     each stage of a key date is posted once
//   waiting request        "request/{id}"
//   report arrived         "report/{suggestion row}"
//   advance recouped       "recouped/{account}"
//   statements due         "statements/{next_due as stored}/{months from today, 0 or 1}"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhand::pulse {

// The title of a key date with `days` left, 0 or more: "Key date today", "Key date tomorrow",
// "Key date in {days} days"; "Échéance aujourd’hui" (with U+2019), "Échéance demain",
// "Échéance dans {days} jours".
std::string key_date_text_en(std::uint64_t days);
std::string key_date_text_fr(std::uint64_t days);

// "{name} has recouped their advance." / "{name} a récupéré son avance."
std::string recouped_text_en(std::string_view name);
std::string recouped_text_fr(std::string_view name);

// The month text of the setting "statements.next_due" ("YYYY-MM-DD"; only its year and month
// count): "March 2026" in English, "mars 2026" in French. A text whose year does not read as a
// signed 32-bit number, or whose month part does not read as an unsigned 8-bit number, is
// returned unchanged.
std::string statements_month_text(std::string_view next_due, bool english);

// "Your next statements are due in {month}." / "Vos prochains relevés sont attendus en {month}."
std::string statements_due_text_en(std::string_view month);
std::string statements_due_text_fr(std::string_view month);

// A stored "YYYY-MM-DD" as a written date: "February 7, 2026", "7 février 2026",
// "1er mars 2026". The parts are read up to a third "-" (the year a signed 32-bit number, month
// and day unsigned 8-bit ones, each an optional "+" and digits); a text whose parts do not read
// is returned unchanged. A month outside 1 to 12 has an empty name.
std::string notification_date(std::string_view text, bool english);

// year x 12 + month of a text whose first two "-"-separated parts read as signed 64-bit numbers
// (an optional "+" and digits) with the month 1 to 12; nothing otherwise ("2026", "2026-13",
// "-2026-03").
std::optional<std::int64_t> month_index(std::string_view text);

// The identifiers above.
std::string key_date_item(std::string_view row, std::int64_t stage);
std::string request_item(std::string_view id);
std::string report_item(std::string_view suggestion);
std::string recouped_item(std::string_view account);
std::string statements_item(std::string_view next_due, std::int64_t months_ahead);

}  // namespace tallyhand::pulse
