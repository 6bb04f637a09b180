// The operations of the label's settings, exchange rates, key dates, agenda and mailboxes.
// Each reads its input record, calls one service of the desk and shapes the answer:
//
//   settings.label            (no input)                      the label settings view
//   label.currency            {"currency"}                    {"currency"}
//   statements.period_length  {"months"}                      {"current", "transitional"}
//   rates.set                 {"currency", "rate", "from", "to"}  {"row"}
//   key_dates.accept          {"id"}                          {"row"}
//   key_dates.done            {"row"}                         {"row"}, or NotFound
//   agenda.due                {"today"}                       [{"date", "days_left", "kind",
//                                                              "label", "row", "stage"}]
//   mailboxes.view            {"month"}                       the mailboxes view
//   statements.archive        (no input)                      every issued statement
//   statements.account        {"currency"?, "account"?, "statement"?}  the account's statement
//                                                             of the current period, or the
//                                                             named issued one; or null
//
// Settings refusals are `Settings`, key-date refusals `KeyDate`; any other failure of a service
// is `Periods`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "tools/context.hpp"
#include "tools/rows.hpp"

namespace tallyhand::tools {

// Reads.
Answer agenda_due(ToolContext& context, const nlohmann::json& input);
Answer settings_label(ToolContext& context, const nlohmann::json& input);
Answer mailboxes_view(ToolContext& context, const nlohmann::json& input);
Answer statements_archive(ToolContext& context, const nlohmann::json& input);
Answer statements_account(ToolContext& context, const nlohmann::json& input);

// Writes.
Answer label_currency_write(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer statements_period_length(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer rates_set(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer key_dates_accept(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer key_dates_done(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);

}  // namespace tallyhand::tools
