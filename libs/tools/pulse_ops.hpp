// The dashboard, recoupment, requests, portal and onboarding reads. Each reads its input record,
// calls one service of the pulse and answers its value unchanged:
//
//   month.view         {"currency"?, "today"}   the month's pulse, or null for an unreadable day
//   recoupment.view    {"currency"?, "today"}   [{"account", "earnedSoFar", ...}]
//   requests.view      {"today"}                the waiting requests
//   portal.view        (no input)               [{"account", "corrected", "id", ...}]
//   onboarding.status  (no input)               the set-up checklist
//
// "currency", when given, must be three capitals ("bad_input") and the label's currency
// ("currency_changed"); the label's currency is always the one used. A failure of a service is
// `Periods`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "tools/context.hpp"
#include "tools/rows.hpp"

namespace tallyhand::tools {

Answer month_view(ToolContext& context, const nlohmann::json& input);
Answer recoupment_view(ToolContext& context, const nlohmann::json& input);
Answer requests_view(ToolContext& context, const nlohmann::json& input);
Answer portal_view(ToolContext& context, const nlohmann::json& input);
Answer onboarding_status(ToolContext& context, const nlohmann::json& input);

}  // namespace tallyhand::tools
