// The operations of corrections to issued statement runs. Each reads its input record, calls
// one service and shapes the answer:
//
//   corrections.open     {"run", "reason", "opened_on": [y, m, d]}   {"id"}
//   corrections.update   {"id", "reason"?, "pins"?: {deal: version}}  {"id"}
//   corrections.discard  {"id"}                                      {"discarded": true}
//   statements.periods   (no input)                                  the statements by period
//
// A refusal of the correction is `Correction` with its code; a failure of the period layer is
// `Periods`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "tools/context.hpp"
#include "tools/rows.hpp"

namespace tallyhand::tools {

// Reads.
Answer statements_periods(ToolContext& context, const nlohmann::json& input);

// Writes.
Answer corrections_open(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer corrections_update(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer corrections_discard(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);

}  // namespace tallyhand::tools
