// The arms of the report operations. Each reads its input record, calls one service of the
// import and shapes the answer:
//
//   reports.import    ImportInput    the import summary ("corrections" added when the import
//                                    replaces a report and carries a correction, opened on
//                                    "opened_on" or else the operation's own day)
//   reports.import_suggested  SuggestedInput  the import summary of the suggestion's file
//   reports.view      (no input)     [{"currency", "distributor", "from", "id", "name", "net",
//                                      "removable", "rows", "to"}]
//   reports.remove    IdInput        {"removed": true}, or {"removed": false, "problem": word}
//   reports.coverage  CoverageInput  [{"distributor", "missing": ["YYYY-MM", ...]}]
//
// A record that does not read is "bad_input"; a "path" that names no regular file, or that cannot
// be read, is "file" before the file is looked at any further (reports.import reads a text
// report of any size as it streams, and a workbook or an archive of at most 200 MiB whole; a
// file that changes while it is imported is "file" too); an import refusal answers its report
// code; failures of the services are their periods errors.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "tools/context.hpp"
#include "tools/rows.hpp"

namespace tallyhand::tools {

// Reads.
Answer reports_view(ToolContext& context, const nlohmann::json& input);
Answer reports_coverage(ToolContext& context, const nlohmann::json& input);

// Writes.
Answer reports_import(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer reports_remove(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer reports_import_suggested(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);

}  // namespace tallyhand::tools
