// The generic operations on replicated rows, their events, the history of authored actions,
// the conflicts, the full-text search and the suggestions, and the one write path they share.
//
// Each operation reads its input record first (tools/row_records.hpp) and answers one JSON
// value or a ToolError. The writes commit one authored op through `commit_tool_change`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/commit.hpp"
#include "tools/context.hpp"
#include "tools/error.hpp"
#include "tools/row_records.hpp"

namespace tallyhand::tools {

using Answer = std::expected<nlohmann::json, ToolError>;
// An answer's compact JSON text (the bytes `dump` writes of its value, invalid UTF-8 replaced).
using TextAnswer = std::expected<std::string, ToolError>;

// The caps and defaults of the read limits.
inline constexpr std::uint32_t kHistoryCap = 500;
inline constexpr std::uint32_t kHistoryDefault = 100;
inline constexpr std::uint32_t kSearchCap = 200;
inline constexpr std::uint32_t kSearchDefault = 30;

// Rows that only their own operation may change: every row of "fx_rate", "statement",
// "statement_run", "correction" and "ledger_entry", and of "setting" the rows "label.currency",
// "statements.period" and every id that begins with "workspace.needs.". Looks at the names only.
bool is_command_owned(std::string_view table, std::string_view row_id) noexcept;

// The 32 bytes written by exactly 64 hexadecimal digits (either case); anything else is
// bad_input "content is 64 hex digits".
std::expected<store::ContentHash, ToolError> decode_content_hash(std::string_view text);

// One put per change, in order. A change on "deal_version" whose group "terms" is an object
// without "currency" gets "currency" = `label_currency` (when given) added to it.
std::vector<store::RowChange> to_store_changes(std::span<const PutChange> changes,
                                               const std::optional<std::string>& label_currency);

// The action name of "events.add": `about` up to its first ":" (all of it without one), ".",
// `kind`.
std::string event_action(std::string_view about, std::string_view kind);

// Commits `changes` as one op of the authored stream, author kind user, author name `user`, at
// `time_ms`, and answers {"op": <64 hex digits>}. A refusal is Store, any other failure Storage.
Answer commit_tool_change(ToolContext& context, std::string_view user, std::string_view action,
                          std::span<const store::RowChange> changes);

// Reads.
Answer rows_list(ToolContext& context, const nlohmann::json& input);
Answer rows_get(ToolContext& context, const nlohmann::json& input);
Answer events_list(ToolContext& context, const nlohmann::json& input);
Answer history_list(ToolContext& context, const nlohmann::json& input);
Answer conflicts_list(ToolContext& context);
Answer search(ToolContext& context, const nlohmann::json& input);
Answer suggestions_list(ToolContext& context, const nlohmann::json& input);
Answer suggestions_source(ToolContext& context, const nlohmann::json& input);
Answer suggestions_passage(ToolContext& context, const nlohmann::json& input);

// Writes.
Answer rows_put(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer rows_delete(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer rows_freeze(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer events_add(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer suggestions_decide(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);

}  // namespace tallyhand::tools
