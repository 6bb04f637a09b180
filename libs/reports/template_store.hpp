// The JSON forms of a report template.
//
// - The stored form {"format_version": 2, "template": {...}}, kept in the column group
//   "template" of a taught format's row: written by `template_to_json`, read back by
//   `read_stored_template`.
// - The template object itself, read by `parse_template_value` (the built-in example is one).
// - The compact text form of `template_json_text`, whose BLAKE3 hash names a taught template:
//   one template always gives the same bytes.
//
// Reading: every record is a JSON object read by exact lower-case key; keys that name no field
// are skipped; the keys are visited in the object's order (ascending byte order for a parsed
// object) and the first value that does not read refuses the template; then the first missing
// required key, in field order, refuses it. A JSON null stands for an absent value only where
// the field may be absent ("decimal", "control_total", a sample's "expect_control_total");
// anywhere else it is refused. Enumeration members are their names, case included.
//
// All four functions are pure. A refusal carries one English message; the callers wrap it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "reports/template.hpp"
#include "reports/template_error.hpp"

namespace tallyhand::reports {

// The version of the stored form that this program reads and writes.
inline constexpr std::int64_t kTemplateFormatVersion = 2;

// The template object `value` read into a `Template`, or why it does not read. Missing keys are
// looked at in the order "id", "version", "distributor", "columns", "required", "sale_period",
// "date_format", "currency", "classify"; absent optional ones take their defaults (empty
// lists and maps, false, kind "sale", no decimal style, no control total). Does not run the
// template checks.
std::expected<Template, TemplateError> parse_template_value(const nlohmann::json& value);

// A taught format's stored form read back: "a taught format of another version" unless `value`
// is an object whose "format_version" is the JSON integer 2; "no template" without a
// "template" key; then the message of `parse_template_value`, then that of `check_template`.
std::expected<Template, TemplateError> read_stored_template(const nlohmann::json& value);

// The stored form of `tmpl`, for storing a taught format. Refuses a template that fails
// `check_template` (with the check's message), so that nothing is stored that
// `read_stored_template` would not read back, and a template whose texts the JSON writer
// refuses (text that is not UTF-8). Every key is written: empty lists and maps as such, absent
// values as null, except "header", which is left out when empty. What it answers reads back
// to an equal template.
std::expected<nlohmann::json, TemplateError> template_to_json(const Template& tmpl);

// The compact text form: the template object with no blanks, keys in field order at every level
// ("columns" in role order, map keys ascending), "header" left out when empty, absent values as
// null; in texts only the quotation mark, the backslash and the control characters are escaped
// (\b \t \n \f \r, else \u00xx), bytes that are not UTF-8 become U+FFFD. Never fails, and does
// not check the template.
std::string template_json_text(const Template& tmpl);

}  // namespace tallyhand::reports
