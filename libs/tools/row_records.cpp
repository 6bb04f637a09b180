/*
 * Turns the JSON input of the row, event, suggestion and search operations into typed records.
 * Each reader fills a local record through a table of keys, where an entry gives the key, whether
 * it must be present and the setter that stores its value; read_record walks that table and finish
 * combines its outcome with the record. The setters write into the local record, so read_record
 * has to complete before the record is moved into finish. Readers check the shape of the input
 * only; what the values mean is left to the operations that call them.
 */
#include "tools/row_records.hpp"

#include <array>

namespace tallyhand::tools {
namespace {

using nlohmann::json;

// The order is that of the enumerators of Decision, since positions are cast to and from the enum:
// accepted is 0, dismissed 1, open 2. A new or moved entry needs the same change in the enum.
constexpr std::array<std::string_view, 3> kDecisions{"accepted", "dismissed", "open"};

}  // namespace

ReadResult<TableInput> read_table_input(const json& value) {
  TableInput in;
  auto read = read_record("TableInput", value, {{"table", Presence::required, into(in.table, read_text, "table")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<RowInput> read_row_input(const json& value) {
  RowInput in;
  auto read = read_record("RowInput", value,
                          {{"table", Presence::required, into(in.table, read_text, "table")},
                           {"row", Presence::required, into(in.row, read_text, "row")}});
  return finish(std::move(read), std::move(in));
}

// Also serves as the element reader for the list in read_put_input. The group values stay raw JSON
// here; the first look into them, at "terms", comes in to_store_changes.
ReadResult<PutChange> read_put_change(const json& value) {
  PutChange in;
  auto read = read_record("PutChange", value,
                          {{"table", Presence::required, into(in.table, read_text, "table")},
                           {"row", Presence::required, into(in.row, read_text, "row")},
                           {"groups", Presence::required, into(in.groups, read_json_map, "groups")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<PutInput> read_put_input(const json& value) {
  PutInput in;
  // Binds the element reader, so that read_list takes the value and name arguments that into
  // passes to a field reader.
  const auto read_changes = [](const json& list, std::string_view what) {
    return read_list<PutChange>(list, what, read_put_change);
  };
  auto read = read_record("PutInput", value,
                          {{"act", Presence::required, into(in.act, read_text, "act")},
                           {"changes", Presence::required, into(in.changes, read_changes, "changes")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<FreezeInput> read_freeze_input(const json& value) {
  FreezeInput in;
  auto read = read_record("FreezeInput", value,
                          {{"act", Presence::required, into(in.act, read_text, "act")},
                           {"table", Presence::required, into(in.table, read_text, "table")},
                           {"row", Presence::required, into(in.row, read_text, "row")},
                           {"content", Presence::required, into(in.content, read_text, "content")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<EventInput> read_event_input(const json& value) {
  EventInput in;
  // Takes a value of whatever JSON type and cannot fail. An absent key leaves the field at its
  // default null, so it reads the same as an explicit null.
  const auto any = [&in](const json& given) -> std::expected<void, ReadFailure> {
    in.value = given;
    return {};
  };
  auto read = read_record("EventInput", value,
                          {{"about", Presence::required, into(in.about, read_text, "about")},
                           {"kind", Presence::required, into(in.kind, read_text, "kind")},
                           {"value", Presence::optional, any}});
  return finish(std::move(read), std::move(in));
}

ReadResult<DecideInput> read_decide_input(const json& value) {
  DecideInput in;
  const auto decision = [&in](const json& given) -> std::expected<void, ReadFailure> {
    // The result is a position in kDecisions: "dismissed" gives 1, which casts to
    // Decision::dismissed. Other words stop here with the error from read_enum.
    auto index = read_enum(given, "decision", kDecisions);
    if (!index) return std::unexpected(std::move(index.error()));
    in.decision = static_cast<Decision>(*index);
    return {};
  };
  auto read = read_record("DecideInput", value,
                          {{"id", Presence::required, into(in.id, read_text, "id")},
                           {"decision", Presence::required, decision}});
  return finish(std::move(read), std::move(in));
}

// The status is free text, not checked against kDecisions. suggestions_list compares it literally,
// so a word that no suggestion carries gives an empty list, not an error.
ReadResult<SuggestionsInput> read_suggestions_input(const json& value) {
  SuggestionsInput in;
  auto read = read_record("SuggestionsInput", value,
                          {{"status", Presence::optional, into(in.status, read_text, "status")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<SourceInput> read_source_input(const json& value) {
  SourceInput in;
  auto read = read_record("SourceInput", value,
                          {{"document", Presence::required, into(in.document, read_text, "document")}});
  return finish(std::move(read), std::move(in));
}

// The two offsets are read independently and not compared with each other; suggestions_passage
// hands them on as given.
ReadResult<PassageInput> read_passage_input(const json& value) {
  PassageInput in;
  auto read = read_record("PassageInput", value,
                          {{"document", Presence::required, into(in.document, read_text, "document")},
                           {"start", Presence::required, into(in.start, read_size, "start")},
                           {"end", Presence::required, into(in.end, read_size, "end")}});
  return finish(std::move(read), std::move(in));
}

// The limit stays optional so that search can tell an absent limit, which takes the default, from
// an explicit 0, which asks for no hits.
ReadResult<SearchInput> read_search_input(const json& value) {
  SearchInput in;
  auto read = read_record("SearchInput", value,
                          {{"query", Presence::required, into(in.query, read_text, "query")},
                           {"limit", Presence::optional, into(in.limit, read_u32, "limit")}});
  return finish(std::move(read), std::move(in));
}

// Table and row are independent here, so a record with just one of them is accepted; history_list
// decides what that means.
ReadResult<HistoryInput> read_history_input(const json& value) {
  HistoryInput in;
  auto read = read_record("HistoryInput", value,
                          {{"table", Presence::optional, into(in.table, read_text, "table")},
                           {"row", Presence::optional, into(in.row, read_text, "row")},
                           {"limit", Presence::optional, into(in.limit, read_u32, "limit")}});
  return finish(std::move(read), std::move(in));
}

// The reverse of the lookup in read_decide_input: Decision::open is 2 and gives "open". The value
// is used directly as an index, so it must be one of the three enumerators. The view points into a
// static array and stays valid for the whole run.
std::string_view decision_status(Decision decision) noexcept { return kDecisions[static_cast<std::size_t>(decision)]; }

}  // namespace tallyhand::tools
