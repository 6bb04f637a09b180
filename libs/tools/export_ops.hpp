// The operations that take the label's data out and the yearly report:
//
//   yearly.report      (read)  {"year", "currency", "language", "today", "pdf"}
//                              {"years": [...], "report": {...}} (+ "path" of the PDF written into
//                              the program's private output folder when "pdf" is true);
//                              {"years": [], "report": null} without a year and without any
//   export.all         (write) {"on": [y, m, d], "folder"}
//                              {"folder", "tables", "statements", "reports", "documents", "history"}
//   export.audit_pack  (write) {"statement", "folder"} -> {"path"}; "not_found" for no statement
//
// The two exports also run on a workspace that needs a newer program. Their failures are
// "period"; a PDF that cannot be written is "file".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "tools/context.hpp"
#include "tools/rows.hpp"

namespace tallyhand::tools {

// Read.
Answer yearly_report(ToolContext& context, const nlohmann::json& input);

// Writes.
Answer export_all(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer export_audit_pack(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);

}  // namespace tallyhand::tools
