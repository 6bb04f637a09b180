// The arms of the statement run's operations.
//
//   statements.preview   (read)  {"from", "to", "currency"}
//                                -> {"ready": true, "run": <outcome JSON>, "warnings": n}
//                                   or {"ready": false, "blockers": [problem texts]}
//   statements.issue     (write) {"from", "to", "currency", "language", "issued_on", "example"}
//                                -> {"issued": true, "statements": [statement row ids]}
//                                   or {"issued": false, "blockers": [problem texts]}
//   statements.overview  (read)  {"currency"} -> the readiness of the current period, the run
//                                summary once it is issued, or null without a current period;
//                                the one kept from the last computation while the workspace
//                                has not changed (statement_run/overview_cache.hpp)
//
// The preview's answer can also be written as text as it is produced (`statements_preview_text`):
// the same bytes as its JSON value's, without a value for each range of rows of the provenance.
//
// The currency is checked before the months for the preview and after them for the issue (whose
// language is checked first); a frozen run row answers "already_issued", the run's refusals their
// reason, every other failure of the run "period".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "tools/context.hpp"
#include "tools/rows.hpp"

namespace tallyhand::tools {

Answer statements_preview(ToolContext& context, const nlohmann::json& input);
TextAnswer statements_preview_text(ToolContext& context, const nlohmann::json& input);
Answer statements_issue(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer statements_overview(ToolContext& context, const nlohmann::json& input);

}  // namespace tallyhand::tools
