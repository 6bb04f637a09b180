/*
 * Turns JSON requests about groups of report lines into calls on the lines services, and their
 * results back into JSON answers. A request that writes is first read into a typed record, so
 * malformed input returns as bad_input before any service runs. The approval then yields the
 * author, which goes to the service with the device identity and the context's time. Service
 * errors pass through one translation, tool_error_of, and the services that need the workspace's
 * reports get a loader rather than loaded data.
 */
#include "tools/lines_ops.hpp"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/lines_scope.hpp"
#include "lines/decisions.hpp"
#include "lines/lines_view.hpp"
#include "tools/input.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

// Reads one element of the list for read_groups. The field readers write through references into
// the local group, so it must be declared before the read and moved out only afterwards.
ReadResult<lines::GroupRef> read_group_ref(const json& value) {
  lines::GroupRef group;
  auto read = read_record("GroupRef", value,
                          {{"distributor", Presence::required, into(group.distributor, read_text, "distributor")},
                           {"key", Presence::required, into(group.key, read_text, "key")}});
  return finish(std::move(read), std::move(group));
}


// "tracks" and "leave_out" keep null, so that their readers refuse it: no member of this record
// accepts null.
ReadResult<lines::DecideLinesInput> read_decide_lines_input(const json& value) {
  lines::DecideLinesInput input;
  auto read = read_record("DecideLinesInput", value,
                          {{"groups", Presence::required, into(input.groups, read_groups, "groups")},
                           {"tracks", Presence::nullable, into(input.tracks, read_text_list, "tracks")},
                           {"leave_out", Presence::nullable, into(input.leave_out, read_bool, "leave_out")},
                           {"remember", Presence::required, into(input.remember, read_bool, "remember")}});
  return finish(std::move(read), std::move(input));
}

ReadResult<std::string> read_forget_input(const json& value) {
  std::string id;
  auto read = read_record("ForgetRuleInput", value, {{"id", Presence::required, into(id, read_text, "id")}});
  return finish(std::move(read), std::move(id));
}

// Both members are strings, so swapping them would still compile: first is the rule, second the
// report, and lines_reopen passes them on in that order.
ReadResult<std::pair<std::string, std::string>> read_reopen_input(const json& value) {
  std::pair<std::string, std::string> input;
  auto read = read_record("ReopenInput", value,
                          {{"rule", Presence::required, into(input.first, read_text, "rule")},
                           {"report", Presence::required, into(input.second, read_text, "report")}});
  return finish(std::move(read), std::move(input));
}

}  // namespace

ReadResult<std::vector<lines::GroupRef>> read_groups(const json& value, std::string_view what) {
  return read_list<lines::GroupRef>(value, what, read_group_ref);
}

// The refusal is looked at first because take_periods_error consumes the error; it is taken only
// when there is no refusal to report.
ToolError tool_error_of(lines::LinesError error) {
  if (const auto refusal = error.refusal()) return ToolError::lines(*refusal);
  return ToolError::from_periods(std::move(error).take_periods_error());
}

// Nothing is loaded here: the desk reads the reports when the service calls the loader. The lambda
// holds the context by reference, so it must not outlive that context.
lines::ScopeLoader scope_of(ToolContext& context) {
  return [&context] { return desk::load_lines_scope(context.database, context.blobs); };
}

Answer lines_view(ToolContext& context, const json&) {
  auto view = lines::lines_view(context.database, scope_of(context));
  if (!view) return std::unexpected(tool_error_of(std::move(view.error())));
  return std::move(*view);
}

Answer lines_decide(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto decide = read_decide_lines_input(input);
  if (!decide) return std::unexpected(bad_input(std::move(decide.error())));
  // Equal values mean exactly one choice was made. Tracks ["A"] with leave_out false gives false
  // and false and passes, as does an empty list with true; ["A"] with true, or an empty list with
  // false, differ and are refused.
  if (decide->tracks.empty() != decide->leave_out) {
    return std::unexpected(ToolError::bad_input("tracks, or leave_out, one of the two"));
  }
  const store::OpAuthor author = author_of(approval);
  auto decided = lines::decide_lines(context.database, {context.identity, author, context.now_ms}, *decide,
                                     scope_of(context));
  if (!decided) return std::unexpected(tool_error_of(std::move(decided.error())));
  return lines::to_json(*decided);
}

Answer lines_forget(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto id = read_forget_input(input);
  if (!id) return std::unexpected(bad_input(std::move(id.error())));
  const store::OpAuthor author = author_of(approval);
  // Unlike deciding and reopening, forgetting takes no scope, so this call hands over no loader
  // for the reports.
  auto forgotten = lines::forget_track_alias(context.database, {context.identity, author, context.now_ms}, *id);
  if (!forgotten) return std::unexpected(tool_error_of(std::move(forgotten.error())));
  return json{{"forgotten", true}};
}

Answer lines_reopen(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto reopen = read_reopen_input(input);
  if (!reopen) return std::unexpected(bad_input(std::move(reopen.error())));
  const store::OpAuthor author = author_of(approval);
  auto reopened = lines::reopen_lines(context.database, {context.identity, author, context.now_ms}, reopen->first,
                                      reopen->second, scope_of(context));
  if (!reopened) return std::unexpected(tool_error_of(std::move(reopened.error())));
  return json{{"reopened", true}};
}

}  // namespace tallyhand::tools
