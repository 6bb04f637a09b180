// The arms of the past-statement operations: the history import and the reconciliation.
//
//   history.preview        the preview of a file of past statements      (read)
//   history.import         the same preview, with "imported": [ids]       (write)
//   reconciliation.run     {"ready": true, "report"} or a "ready": false answer   (read)
//   reconciliation.pdf     {"ready": true, "path", "file"} or the same            (read)
//   reconciliation.record  {"ready": true, "recorded": true, "report"} or the same (write)
//
// A record that does not read is "bad_input"; a "path" that names no regular file of at most
// 200 MiB, or that cannot be read, is "file" before anything else is looked at; a currency other
// than the label's is "currency_changed"; failures of the services are their periods errors.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"

#include "tools/context.hpp"
#include "tools/error.hpp"
#include "tools/rows.hpp"

namespace tallyhand::tools {

Answer history_preview_op(ToolContext& context, const nlohmann::json& input);
Answer history_import_op(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer reconciliation_run(ToolContext& context, const nlohmann::json& input);
Answer reconciliation_pdf(ToolContext& context, const nlohmann::json& input);
Answer reconciliation_record(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);

// The calendar day of a time in ms since 1970 (UTC): the date a report bears when the input
// names none.
base::Date day_of_time(std::uint64_t time_ms);

}  // namespace tallyhand::tools
