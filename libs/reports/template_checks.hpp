// The checks every accepted report template passes, and the test for column headers that name
// personal data.
//
// `check_template` makes sure that a template can recognise a report at all (it has an identity,
// a net column, named columns for everything it requires) and that no role reads a column of
// personal data. It runs when a stored template is read back, when the built-in example is
// loaded, when the mapping editor assembles a template, and before a template is written for
// storing, so that no stored template is one its reader would skip.
#pragma once

#include <expected>
#include <string_view>

#include "reports/template.hpp"
#include "reports/template_error.hpp"

namespace tallyhand::reports {

// The role as check messages write it: "LineKind", "SalePeriod", ..., "FxRate", "ProductLevel".
std::string_view message_name_of(ReportColumn role);

// Nothing when `tmpl` is accepted, else the first problem, tested in this order:
//   1. the id and the distributor, trimmed of white space, are both non-empty
//      ("id and distributor are needed");
//   2. `required` holds `net` ("`net` must be a required column");
//   3. every entry of `required`, in order, has a non-empty list of header names in `columns`
//      ("required column SalePeriod has no header name");
//   4. a sale period read from a column has a `sale_period` key in `columns`, its list possibly
//      empty ("the sale period comes from a column, but none is named");
//   5. the same for the currency ("the currency comes from a column, but none is named");
//   6. no header name, roles walked in their order and names in list order, folds to the same
//      word as an entry of `drop_columns` ("TrackArtist is mapped to a column that holds
//      personal data").
// The message is prefixed "{id}@v{version}: ", the id as stored. Changes nothing.
std::expected<void, TemplateError> check_template(const Template& tmpl);

// Whether a column header names personal data: its folded form (`normalise_word`) contains one
// of the words for an e-mail, a name, an address, a telephone or a user name, and none of the
// words for a country, a territory, a region or a currency. ‹Adresse de livraison› and ‹Customer
// ID› name personal data; ‹Buyer country›, ‹Store› and the empty text do not.
bool is_personal_data_header(std::string_view header);

}  // namespace tallyhand::reports
