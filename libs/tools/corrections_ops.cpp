/*
 * Reads the input of the correction operations and of the statements-by-period view, calls one
 * service for each and shapes its result as JSON. Each input has a small record or a single text,
 * filled by a reader in the unnamed namespace; a reader's failure becomes bad input before a
 * service is called. The correction services report their errors through from_correction, the
 * period view through from_periods. Preview and issue are both given the recompute made by
 * statement_run_recompute, so the two work from the same kind of recalculation. No state is held
 * between calls.
 */
#include "tools/corrections_ops.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "corrections/correction_edits.hpp"
#include "corrections/correction_issue.hpp"
#include "corrections/correction_preview.hpp"
#include "corrections/run_recompute.hpp"
#include "corrections/periods_view.hpp"
#include "periods/correction_opening.hpp"
#include "tools/input.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

// Copies the three parts without checking them; the days passed in come from read_calendar_day,
// which has read them first.
terms::StoredDate stored_date(const DayParts& day) { return terms::StoredDate{day.year, day.month, day.day}; }

struct OpenInput {
  std::string run;
  std::string reason;
  DayParts opened_on;
};

// Each entry ties a key to the field it fills, so `in` is filled while the record is read. finish
// then joins the filled record with the outcome of the reading, and a failed read yields the error
// instead of a half-filled record. The other readers here work the same way.
ReadResult<OpenInput> read_open_input(const json& value) {
  OpenInput in;
  auto read = read_record("OpenInput", value,
                          {{"run", Presence::required, into(in.run, read_text, "run")},
                           {"reason", Presence::required, into(in.reason, read_text, "reason")},
                           {"opened_on", Presence::required, into(in.opened_on, read_calendar_day, "opened_on")}});
  return finish(std::move(read), std::move(in));
}

// Both optionals may stay empty; they are passed on as they are, so the service can tell a field
// that was not given from one that was.
struct UpdateInput {
  std::string id;
  std::optional<std::string> reason;
  std::optional<terms::Pins> pins;
};

// Deal id -> version, each a whole number from 0 to 4294967295.
ReadResult<terms::Pins> read_pins(const json& value, std::string_view what) {
  // One version that does not read refuses the whole map, so pins are never taken in part. For
  // example, {"d1": 3, "d2": -1} gives an error and not a single pin for d1.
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

// `language` is kept as text here and is turned into a language by corrections_issue, after the
// record has been read as a whole. `example` stays false unless the reader stores a value.
struct IssueInput {
  std::string id;
  std::string expected;
  DayParts issued_on;
  std::string language;
  bool example = false;
};

ReadResult<std::string> read_preview_input(const json& value) {
  std::string run;
  auto read = read_record("PreviewInput", value, {{"run", Presence::required, into(run, read_text, "run")}});
  return finish(std::move(read), std::move(run));
}

ReadResult<IssueInput> read_issue_input(const json& value) {
  IssueInput in;
  auto read = read_record("CorrectionIssueInput", value,
                          {{"id", Presence::required, into(in.id, read_text, "id")},
                           {"expected", Presence::required, into(in.expected, read_text, "expected")},
                           {"issued_on", Presence::required, into(in.issued_on, read_calendar_day, "issued_on")},
                           {"language", Presence::required, into(in.language, read_text, "language")},
                           {"example", Presence::nullable, into(in.example, read_bool, "example")}});
  return finish(std::move(read), std::move(in));
}

}  // namespace

// The input is ignored, so whatever is sent with this call has no effect on the view.
Answer statements_periods(ToolContext& context, const json&) {
  auto view = corrections::periods_view(context.database);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

Answer corrections_open(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_open_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  // This service takes the approving user directly, where update and discard pass an OpAuthor made
  // from the approval.
  auto opened = periods::open_correction(context.database, context.identity, in->run, in->reason,
                                         stored_date(in->opened_on), approval.user(), context.now_ms);
  if (!opened) return std::unexpected(ToolError::from_correction(std::move(opened.error())));
  return json{{"id", std::move(*opened)}};
}



Answer corrections_update(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_update_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  const store::OpAuthor author = author_of(approval);
  // Reason and pins go to the service in one call, so a change of both is one request and not two.
  auto updated = corrections::update_correction(context.database, context.blobs,
                                                {context.identity, author, context.now_ms}, in->id, in->reason,
                                                in->pins);
  if (!updated) return std::unexpected(ToolError::from_correction(std::move(updated.error())));
  return json{{"id", std::move(*updated)}};
}

// The reader gives a bare id, and its error is wrapped by hand with bad_input; the result is the
// same kind of refusal the other operations give.
Answer corrections_discard(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto id = read_discard_input(input);
  if (!id) return std::unexpected(bad_input(std::move(id.error())));
  const store::OpAuthor author = author_of(approval);
  auto discarded = corrections::discard_correction(context.database, {context.identity, author, context.now_ms}, *id);
  if (!discarded) return std::unexpected(ToolError::from_correction(std::move(discarded.error())));
  return json{{"discarded", true}};
}

// Takes no approval, and passes neither an identity nor an author to the service, unlike the
// operations that write.
Answer corrections_preview(ToolContext& context, const json& input) {
  auto run = read_preview_input(input);
  if (!run) return std::unexpected(bad_input(std::move(run.error())));
  auto preview = corrections::preview_correction(context.database, context.blobs, *run,
                                                 corrections::statement_run_recompute(context.database));
  if (!preview) return std::unexpected(ToolError::from_correction(std::move(preview.error())));
  return std::move(*preview);
}

Answer corrections_issue(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_issue_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  // The language is parsed before the request is built, so an unknown one is refused before the
  // issuing service is called.
  auto language = parse_language(in->language);
  if (!language) return std::unexpected(std::move(language.error()));
  // The service receives the language as a yes or no for English: any other language that
  // parse_language accepts arrives as false. A third language would therefore need a change of
  // this field, not only of the parser.
  const corrections::CorrectionIssueRequest request{in->id, in->expected, stored_date(in->issued_on),
                                                    *language == Language::english, in->example,
                                                    approval.user(), context.now_ms};
  // The signing identity travels apart from the request, in IssueCommit, while the user and the
  // time of the call are inside it.
  auto issued = corrections::issue_correction(context.database, context.blobs, request,
                                              corrections::statement_run_recompute(context.database),
                                              corrections::IssueCommit{context.identity});
  if (!issued) return std::unexpected(ToolError::from_correction(std::move(issued.error())));
  return issued->to_json();
}

}  // namespace tallyhand::tools
