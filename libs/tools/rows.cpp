/*
 * Carries out the generic row operations: an input record is read, a store, desk, contracts or
 * imports service is called, and its result becomes JSON or a ToolError. Reads answer straight
 * from the service. Writes first make their checks, then build store::RowChange values and end in
 * commit_tool_change, so a write that stops at an earlier step commits nothing. The ToolContext
 * supplies the database, the identity, the time and the blobs that the operations share.
 */
#include "tools/rows.hpp"

#include <algorithm>

#include "base/encoding.hpp"
#include "contracts/document_passage.hpp"
#include "desk/report_source.hpp"
#include "imports/import_corrections.hpp"
#include "store/commit.hpp"
#include "store/conflicts.hpp"
#include "store/read.hpp"
#include "store/search.hpp"
#include "tools/answers.hpp"
#include "tools/deal_terms.hpp"
#include "tools/settings.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

store::WorkspaceDb& db_of(ToolContext& context) { return context.database; }

}  // namespace

// Names are compared exactly, including case. For "setting", the id "workspace.needs.x" is owned,
// but "workspace.needs" without the final dot is not. rows_put, rows_delete and rows_freeze ask
// this before they commit, so a table added here is closed to all three at once.
bool is_command_owned(std::string_view table, std::string_view row_id) noexcept {
  if (table == "fx_rate" || table == "statement" || table == "statement_run" || table == "correction" ||
      table == "ledger_entry") {
    return true;
  }
  if (table != "setting") return false;
  return row_id == "label.currency" || row_id == "statements.period" || row_id.starts_with("workspace.needs.");
}

std::expected<store::ContentHash, ToolError> decode_content_hash(std::string_view text) {
  store::ContentHash hash{};
  // The length is tested first, so the decoder only sees text that fits the hash exactly: 64
  // digits at two per byte fill 32 bytes.
  if (text.size() != 64 || !base::hex_decode_to(text, hash)) {
    return std::unexpected(ToolError::bad_input("content is 64 hex digits"));
  }
  return hash;
}

std::vector<store::RowChange> to_store_changes(std::span<const PutChange> changes,
                                               const std::optional<std::string>& label_currency) {
  std::vector<store::RowChange> out;
  out.reserve(changes.size());
  for (const PutChange& change : changes) {
    // The changes are read-only here, so the groups are copied and a currency is added to the
    // copy; the input record keeps what the caller sent.
    store::Groups groups(change.groups.begin(), change.groups.end());
    if (change.table == "deal_version" && label_currency) {
      // A "currency" key that is present is kept, even when its value is null. With a label
      // currency of "EUR", terms of {"rate": 5} become {"currency": "EUR", "rate": 5}. The object
      // test must come before the assignment, because indexing an array or a string by key throws;
      // such terms pass through unchanged.
      if (const auto terms = groups.find("terms"); terms != groups.end() && terms->second.is_object() &&
                                                    !terms->second.contains("currency")) {
        terms->second["currency"] = *label_currency;
      }
    }
    out.push_back(store::RowChange::put(change.table, change.row, std::move(groups)));
  }
  return out;
}

std::string event_action(std::string_view about, std::string_view kind) {
  // Without a ":" find returns npos, and substr then takes the whole text. "deal:42" with kind
  // "signed" gives "deal.signed", and "a:b:c" keeps only "a".
  std::string action(about.substr(0, about.find(':')));
  action += '.';
  action += kind;
  return action;
}

// The writes below pass the user of the HumanApproval, so the author of an op never comes from the
// input record. All changes in the span go into one commit call and share one action name and one
// time.
Answer commit_tool_change(ToolContext& context, std::string_view user, std::string_view action,
                          std::span<const store::RowChange> changes) {
  const store::OpAuthor author{store::OpAuthor::Kind::user, std::string(user)};
  auto committed = store::commit_changes(db_of(context), context.identity, store::Stream::authored, author, action,
                                         context.now_ms, changes);
  if (!committed) return std::unexpected(ToolError::from_commit(std::move(committed.error())));
  return json{{"op", base::hex_encode(*committed)}};
}

Answer rows_list(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_table_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto ids = store::list_row_ids(db_of(context), in->table);
  if (!ids) return std::unexpected(ToolError::storage(std::move(ids.error())));
  json out = json::array();
  for (const std::string& id : *ids) {
    // The result has two layers: an error means the read failed and ends the whole listing, while
    // an empty optional means there is no such row. Ids are listed first and rows read one by one
    // afterwards, so the second case can occur here.
    auto row = row_answer(db_of(context), in->table, id);
    if (!row) return std::unexpected(ToolError::storage(std::move(row.error())));
    // A row that vanished (or was deleted by another handle) since the listing is left out.
    if (*row && !(**row)["deleted"].get<bool>()) out.push_back(std::move(**row));
  }
  return out;
}

// Unlike rows_list, this does not look at "deleted": a deleted row that row_answer still returns
// is answered with its flag set, and only an absent row is not_found.
Answer rows_get(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_row_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto row = row_answer(db_of(context), in->table, in->row);
  if (!row) return std::unexpected(ToolError::storage(std::move(row.error())));
  if (!*row) return std::unexpected(ToolError::not_found());
  return std::move(**row);
}

Answer events_list(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_row_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto events = store::read_events(db_of(context), in->table, in->row);
  if (!events) return std::unexpected(ToolError::storage(std::move(events.error())));
  return events_answer(*events);
}

Answer history_list(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_history_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  std::optional<store::RowRef> row;
  // The filter needs both names. With only a table or only a row it stays empty, and the history
  // is read without a row filter.
  if (in->table && in->row) row = store::RowRef{*in->table, *in->row};
  // An absent limit gives 100, 20 stays 20 and 1000 is cut to 500. A limit of 0 is answered with
  // an empty list on the next line, without a read from the store.
  const std::uint32_t limit = in->limit ? std::min(*in->limit, kHistoryCap) : kHistoryDefault;
  if (limit == 0) return json::array();
  auto entries = store::read_authored_ops(db_of(context), row, limit);
  if (!entries) return std::unexpected(ToolError::storage(std::move(entries.error())));
  return history_answer(*entries);
}

Answer conflicts_list(ToolContext& context) {
  auto conflicts = store::list_conflicts(db_of(context));
  if (!conflicts) return std::unexpected(ToolError::storage(std::move(conflicts.error())));
  return conflicts_answer(*conflicts);
}

Answer search(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_search_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  // Same scheme as in history_list with its own numbers: absent gives 30, and 1000 is cut to 200.
  const std::uint32_t limit = in->limit ? std::min(*in->limit, kSearchCap) : kSearchDefault;
  if (limit == 0) return json::array();
  auto hits = store::search_workspace(db_of(context), in->query, limit);
  if (!hits) return std::unexpected(ToolError::storage(std::move(hits.error())));
  return search_answer(*hits);
}

Answer suggestions_list(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_suggestions_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto ids = store::list_row_ids(db_of(context), "suggestion");
  if (!ids) return std::unexpected(ToolError::storage(std::move(ids.error())));
  json out = json::array();
  for (const std::string& id : *ids) {
    auto row = row_answer(db_of(context), "suggestion", id);
    if (!row) return std::unexpected(ToolError::storage(std::move(row.error())));
    if (!*row || (**row)["deleted"].get<bool>()) continue;
    // A suggestion counts as open until its "decision" group is an object with a text "status"; a
    // missing group or a value of another type leaves this default in place.
    std::string status = "open";
    // This refers into the row, which is moved into the answer at the end of the loop body. The
    // status is copied out as a string before that, and groups must not be used after the move.
    const json& groups = (**row)["groups"];
    if (const auto decision = groups.find("decision"); decision != groups.end() && decision->is_object()) {
      if (const auto text = decision->find("status"); text != decision->end() && text->is_string()) {
        status = text->get<std::string>();
      }
    }
    if (!in->status || *in->status == status) out.push_back(std::move(**row));
  }
  return out;
}

// The changes stand or fall together: one command-owned row refuses the entire put, before any
// currency is read or change is built.
Answer rows_put(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_put_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  const auto owned = [](const PutChange& change) { return is_command_owned(change.table, change.row); };
  if (std::any_of(in->changes.begin(), in->changes.end(), owned)) return std::unexpected(ToolError::use_command());

  const auto on_deals = [](const PutChange& change) { return change.table == "deal_version"; };
  std::optional<std::string> currency;
  // The label currency is read only when a deal version is among the changes, so a failure to read
  // it cannot stop a put on other tables.
  if (std::any_of(in->changes.begin(), in->changes.end(), on_deals)) {
    auto read = label_currency(db_of(context));
    if (!read) return std::unexpected(ToolError::from_periods(std::move(read.error())));
    currency = std::move(*read);
  }

  std::vector<store::RowChange> changes = to_store_changes(in->changes, currency);
  // The need is asked about the converted changes, so it sees the terms with the label currency
  // already filled in.
  const DealTermsNeed& need = deal_terms_need();
  std::optional<store::RowChange> raise;
  for (const store::RowChange& change : changes) {
    if (change.table != "deal_version") continue;
    const auto terms = change.groups.find("terms");
    if (terms == change.groups.end()) continue;
    auto asked = need.need(db_of(context), terms->second);
    if (!asked) return std::unexpected(std::move(asked.error()));
    // The first deal version whose terms raise a change ends the search, so a put adds at most one
    // such change, however many deal versions it holds.
    if (*asked) {
      raise = std::move(*asked);
      break;
    }
  }
  // Appended only after the loop, as growing the vector inside it could invalidate the iteration.
  // The raised change goes last and is committed in the same op as the put that caused it.
  if (raise) changes.push_back(std::move(*raise));
  return commit_tool_change(context, approval.user(), in->act, changes);
}

Answer rows_delete(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_row_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  if (is_command_owned(in->table, in->row)) return std::unexpected(ToolError::use_command());
  const store::RowChange change = store::RowChange::remove(in->table, in->row);
  // The input carries no action name, so it is made from the table: a row of "contact" gives
  // "contact.delete". The span covers the one local change, which lives until the commit returns.
  return commit_tool_change(context, approval.user(), in->table + ".delete", std::span(&change, 1));
}

Answer rows_freeze(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_freeze_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  // The hash is decoded before ownership is tested, so malformed content on a command-owned row
  // answers bad_input, not use_command.
  auto hash = decode_content_hash(in->content);
  if (!hash) return std::unexpected(std::move(hash.error()));
  if (is_command_owned(in->table, in->row)) return std::unexpected(ToolError::use_command());
  const store::RowChange change = store::RowChange::freeze(in->table, in->row, *hash);
  return commit_tool_change(context, approval.user(), in->act, std::span(&change, 1));
}

Answer events_add(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_event_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  const std::string action = event_action(in->about, in->kind);
  // The table name is fixed, so the input chooses only the subject, the kind and the value. The
  // value is moved out of the record, which is not read for it again.
  const store::RowChange change =
      store::RowChange::event("lifecycle_event", in->about, in->kind, std::move(in->value));
  return commit_tool_change(context, approval.user(), action, std::span(&change, 1));
}

// A failure of the view is passed on as a periods error, not as the storage error that the store
// reads above give.
Answer suggestions_source(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_source_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto view = desk::report_source_view(db_of(context), in->document);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

// Works like suggestions_source, but the view also needs the blobs of the context. The offsets go
// through unchanged, so a range it refuses comes back as a periods error.
Answer suggestions_passage(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_passage_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto view = contracts::document_passage_view(db_of(context), context.blobs, in->document, in->start, in->end);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

Answer suggestions_decide(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_decide_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto row = store::read_row(db_of(context), "suggestion", in->id);
  if (!row) return std::unexpected(ToolError::storage(std::move(row.error())));
  // A deleted suggestion is gone for the label: deciding it must not bring it back.
  if (!*row || (*row)->deleted) return std::unexpected(ToolError::not_found());

  // The imports service decides which rows a decision touches and may return several changes; they
  // are committed together. The approving user is given to it as well as being the author of the
  // op.
  const std::vector<store::RowChange> changes =
      imports::suggestion_decision_changes(in->id, decision_status(in->decision), approval.user());
  return commit_tool_change(context, approval.user(), "suggestion.decide", changes);
}

}  // namespace tallyhand::tools
