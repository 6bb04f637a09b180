// The input records of the row, event, suggestion and search operations, and their readers.
// Each reader follows the rules of tools/input.hpp; every record refuses keys that are not its
// fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/input.hpp"

namespace tallyhand::tools {

// "rows.list".
struct TableInput {
  std::string table;
};

// "rows.get", "events.list", "rows.delete".
struct RowInput {
  std::string table;
  std::string row;
};

// One element of the changes of "rows.put": a group name -> the group's new JSON value.
struct PutChange {
  std::string table;
  std::string row;
  std::map<std::string, nlohmann::json> groups;
};

// "rows.put".
struct PutInput {
  std::string act;
  std::vector<PutChange> changes;
};

// "rows.freeze". `content` is checked by the operation (64 hex digits).
struct FreezeInput {
  std::string act;
  std::string table;
  std::string row;
  std::string content;
};

// "events.add". An absent `value` is null.
struct EventInput {
  std::string about;
  std::string kind;
  nlohmann::json value;
};

// The label's decision on a suggestion.
enum class Decision { accepted, dismissed, open };

// "suggestions.decide".
struct DecideInput {
  std::string id;
  Decision decision = Decision::open;
};

// "suggestions.list".
struct SuggestionsInput {
  std::optional<std::string> status;
};

// "suggestions.source".
struct SourceInput {
  std::string document;
};

// "suggestions.passage".
struct PassageInput {
  std::string document;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// "search".
struct SearchInput {
  std::string query;
  std::optional<std::uint32_t> limit;
};

// "history.list".
struct HistoryInput {
  std::optional<std::string> table;
  std::optional<std::string> row;
  std::optional<std::uint32_t> limit;
};

ReadResult<TableInput> read_table_input(const nlohmann::json& value);
ReadResult<RowInput> read_row_input(const nlohmann::json& value);
ReadResult<PutChange> read_put_change(const nlohmann::json& value);
ReadResult<PutInput> read_put_input(const nlohmann::json& value);
ReadResult<FreezeInput> read_freeze_input(const nlohmann::json& value);
ReadResult<EventInput> read_event_input(const nlohmann::json& value);
ReadResult<DecideInput> read_decide_input(const nlohmann::json& value);
ReadResult<SuggestionsInput> read_suggestions_input(const nlohmann::json& value);
ReadResult<SourceInput> read_source_input(const nlohmann::json& value);
ReadResult<PassageInput> read_passage_input(const nlohmann::json& value);
ReadResult<SearchInput> read_search_input(const nlohmann::json& value);
ReadResult<HistoryInput> read_history_input(const nlohmann::json& value);

// "accepted", "dismissed" or "open".
std::string_view decision_status(Decision decision) noexcept;

}  // namespace tallyhand::tools
