// The template the label teaches in the mapping editor: its answers about one table (which
// column is what, how dates and decimals are written, the currency, the refund values) turned
// into a `Template` that passes `check_template` and finds the same header row and the same
// columns in that table.
//
// Every template built here carries the same default classification (the channel and usage of
// a line from its sales type and its store), derives its refund values from the line-type
// column and keeps the label of the file's control-total row when the table states one. The
// caller then runs `recognise_with_template` (reports/recognise.hpp) over the same table.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/recognise.hpp"
#include "reports/table.hpp"
#include "reports/template.hpp"

namespace tallyhand::reports {

// The template id of a report imported through a newly taught mapping (the import then names
// it from its text), and that of the mapping preview.
inline constexpr std::string_view kLabelMadeTemplateId = "label-made";
inline constexpr std::string_view kPreviewTemplateId = "preview";

// The classification every taught template carries: rules on the sales type (user content, ad
// funded, subscription streams, downloads, physical sales), then on the store (social video,
// streaming services, download shops); defaults "other" / "other". Words in folded form.
const Classify& default_classify();

// The distinct values of column `column` in the rows below `header_row`, trimmed, in order of
// first appearance. Rows that are all blank, that have no cell at the column or whose cell is
// blank are passed over. Nothing once more than `limit` distinct values appear (the walk stops
// at the first value past the limit).
std::optional<std::vector<std::string>> distinct_column_values(const TableRows& rows, std::size_t header_row,
                                                               std::size_t column, std::size_t limit);

// The template that `answers` make for `table`, with the id `id`, or the first mapping code:
//   no_distributor (blank distributor), no_net (no net column), header_elsewhere (header row 50
//   or more, or the template finds its header elsewhere), unnamed_column (no such header row, a
//   chosen column without a header, a template that fails its checks), currency_named (the net
//   header names another currency than the one answered, with the named one), no_currency,
//   personal_column (a chosen column of personal data), same_name (two chosen columns whose
//   headers fold alike, or a role the template would find in another column).
// A currency named in the net header fixes the template's currency and drops the currency
// column; `line_kind` reads the line-type column (the line-kind choice, else the sales-type
// one) only when refunds are given, and its distinct values (at most 200) become the row kinds.
// The same answers give the same template. Pure.
std::expected<Template, MappingError> template_from_mapping(const MappingAnswers& answers, std::string_view id,
                                                            const ReportTable& table);

}  // namespace tallyhand::reports
