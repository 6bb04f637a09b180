#include "tools/corrections_ops.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "corrections/correction_edits.hpp"
#include "corrections/periods_view.hpp"
#include "periods/correction_opening.hpp"
#include "tools/input.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

terms::StoredDate stored_date(const DayParts& day) { return terms::StoredDate{day.year, day.month, day.day}; }

struct OpenInput {
  std::string run;
  std::string reason;
  DayParts opened_on;
};

ReadResult<OpenInput> read_open_input(const json& value) {
  OpenInput in;
  auto read = read_record("OpenInput", value,
                          {{"run", Presence::required, into(in.run, read_text, "run")},
                           {"reason", Presence::required, into(in.reason, read_text, "reason")},
                           {"opened_on", Presence::required, into(in.opened_on, read_calendar_day, "opened_on")}});
  return finish(std::move(read), std::move(in));
}

struct UpdateInput {
  std::string id;
  std::optional<std::string> reason;
  std::optional<terms::Pins> pins;
};

// Deal id -> version, each a whole number from 0 to 4294967295.
ReadResult<terms::Pins> read_pins(const json& value, std::string_view what) {
  auto members = read_json_map(value, what);
  if (!members) return std::unexpected(std::move(members.error()));
  terms::Pins pins;
  for (const auto& [deal, version] : *members) {
    auto read = read_u32(version, what);
    if (!read) return std::unexpected(std::move(read.error()));
    pins.emplace(deal, *read);
  }
  return pins;
}

ReadResult<UpdateInput> read_update_input(const json& value) {
  UpdateInput in;
  auto read = read_record("UpdateInput", value,
                          {{"id", Presence::required, into(in.id, read_text, "id")},
                           {"reason", Presence::optional, into(in.reason, read_text, "reason")},
                           {"pins", Presence::optional, into(in.pins, read_pins, "pins")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<std::string> read_discard_input(const json& value) {
  std::string id;
  auto read = read_record("DiscardInput", value, {{"id", Presence::required, into(id, read_text, "id")}});
  return finish(std::move(read), std::move(id));
}

corrections::Authoring authoring_of(const ToolContext& context, const HumanApproval& approval) {
  return corrections::Authoring{context.identity, approval.user(), context.now_ms};
}

}  // namespace

Answer statements_periods(ToolContext& context, const json&) {
  auto view = corrections::periods_view(context.database);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

Answer corrections_open(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = read_open_input(input);
  if (!in) return std::unexpected(bad_input(std::move(in.error())));
  auto opened = periods::open_correction(context.database, context.identity, in->run, in->reason,
                                         stored_date(in->opened_on), approval.user(), context.now_ms);
  if (!opened) return std::unexpected(ToolError::from_correction(std::move(opened.error())));
  return json{{"id", std::move(*opened)}};
}



Answer corrections_update(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = read_update_input(input);
  if (!in) return std::unexpected(bad_input(std::move(in.error())));
  auto updated = corrections::update_correction(context.database, context.blobs, authoring_of(context, approval),
                                                in->id, in->reason, in->pins);
  if (!updated) return std::unexpected(ToolError::from_correction(std::move(updated.error())));
  return json{{"id", std::move(*updated)}};
}

Answer corrections_discard(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto id = read_discard_input(input);
  if (!id) return std::unexpected(bad_input(std::move(id.error())));
  auto discarded = corrections::discard_correction(context.database, authoring_of(context, approval), *id);
  if (!discarded) return std::unexpected(ToolError::from_correction(std::move(discarded.error())));
  return json{{"discarded", true}};
}

}  // namespace tallyhand::tools
