// The arms of the report-format operations:
//
//   reports.inspect          the format check of a file, with "file"                    (read)
//   reports.mapping          the mapping editor's view of a file, with "file"           (read)
//   reports.mapping_preview  the preview of the label's choices, or their problem       (read)
//   reports.formats          the taught formats                                          (read)
//   reports.import_mapped    the import summary with "template" (the new format's label),
//                            "mapping" and "report"; a mapping refusal answers its code   (write)
//   reports.forget_format    {"forgotten": true}, or "not_found"                         (write)
//
// The file comes from exactly one of "path" and "suggestion" ("bad_input" "a path or a
// suggestion, one of the two" otherwise); a path that cannot be read is "file". Failures of the
// services are their periods errors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/context.hpp"
#include "tools/error.hpp"
#include "tools/rows.hpp"

namespace tallyhand::tools {

// The report file an operation works on, and the report id its source gives.
struct ReportFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> report_id;
};

// The file of exactly one of `path` (read whole; its name is the last component of the path
// when that is a name, else the whole path) and `suggestion`.
std::expected<ReportFile, ToolError> resolve_report_source(ToolContext& context, const std::optional<std::string>& path,
                                                           const std::optional<std::string>& suggestion);

Answer reports_inspect(ToolContext& context, const nlohmann::json& input);
Answer reports_mapping(ToolContext& context, const nlohmann::json& input);
Answer reports_mapping_preview(ToolContext& context, const nlohmann::json& input);
Answer reports_formats(ToolContext& context, const nlohmann::json& input);
Answer reports_import_mapped(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer reports_forget_format(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);

}  // namespace tallyhand::tools
