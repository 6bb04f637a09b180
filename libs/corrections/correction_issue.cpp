/*
 * Issues an open correction: recomputes its run, checks that the result is still the one the
 * caller agreed to, and commits rows that record it. One route lays out corrected statements for
 * the accounts that moved, the other only writes adjustments for a later statement to carry. Row
 * changes and blobs gather in one IssueChanges value while everything is prepared outside a
 * transaction; a short transaction at the end checks again that the correction is open, then
 * writes rows and blob records together. Until that commit succeeds, leaving by any return removes
 * the files this issue wrote.
 */
#include "corrections/correction_issue.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "corrections/correction_preview.hpp"
#include "periods/correction_outcome.hpp"
#include "periods/label_settings.hpp"
#include "royalty/snapshot.hpp"
#include "statement/presentation.hpp"
#include "statement/row_values.hpp"
#include "statement/statement_document.hpp"
#include "statement/typesetting.hpp"
#include "statement_run/stated_figures.hpp"
#include "statement_run/stored_statements.hpp"
#include "store/read.hpp"
#include "store/transaction.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;
using periods::CorrectionRefusal;
using periods::PeriodsError;

// A blob the issue stored: recorded (pinned) only in the transaction that commits the rows
// naming it.
struct StoredBlob {
  std::string id;
  std::uint64_t size = 0;
  bool written = false;  // this issue wrote its file (it was not there before)
};

// The blobs of one issue. Until the rows naming them are committed they are not recorded in
// local_blob, so that a failed issue (a refusal, a failed typesetting or commit, a computation
// past the memory it may use) does not leave them behind: the files it wrote are removed when
// the value goes, unless the commit recorded them. A file that was there before, the same bytes
// stored for something else, is never touched.
class IssueBlobs {
 public:
  IssueBlobs(store::WorkspaceDb& db, const store::BlobStore& blobs) : db_(db), blobs_(blobs) {}
  // The destructor deletes files, so a copy that goes out of scope unkept would remove files that
  // the other one had already committed.
  IssueBlobs(const IssueBlobs&) = delete;
  IssueBlobs& operator=(const IssueBlobs&) = delete;
  ~IssueBlobs() {
    // This runs on each early return of the issue, so the steps in between need no clean-up of
    // their own. Entries with `written` false are passed over, since their files belong to
    // something stored earlier.
    if (kept_) return;
    // A failure here leaves a file that nothing names: harmless, and nothing more can be done.
    for (const StoredBlob& blob : stored_) {
      if (blob.written) (void)store::remove_unrecorded_blob(db_, blobs_, blob.id);
    }
  }

  // Stores the bytes and answers their id.
  std::expected<std::string, PeriodsError> put(std::span<const std::uint8_t> bytes) {
    bool written = false;
    auto id = store::put_blob(blobs_, bytes, written);
    if (!id) return std::unexpected(PeriodsError::from_store(std::move(id.error())));
    // Noted at once, so that a failure in the very next step already finds the file in the list.
    // When the same bytes are put twice, the first entry has `written` true and the second false,
    // and the file is removed once.
    stored_.push_back(StoredBlob{*id, bytes.size(), written});
    return std::move(*id);
  }

  // Records every blob as present and pinned, inside the caller's transaction: they are kept
  // once it commits.
  std::expected<void, PeriodsError> record() {
    for (const StoredBlob& blob : stored_) {
      if (auto pinned = store::register_blob(db_, blob.id, blob.size, /*pinned=*/true); !pinned) {
        return std::unexpected(PeriodsError::from_store(std::move(pinned.error())));
      }
    }
    return {};
  }
  // The transaction that recorded them has committed.
  void keep() { kept_ = true; }

 private:
  store::WorkspaceDb& db_;
  const store::BlobStore& blobs_;
  std::vector<StoredBlob> stored_;
  bool kept_ = false;
};

// The two change lists of an issue: "corrections.issue" and then "corrections.freeze".
struct IssueChanges {
  // The blobs live in the same value as the rows that name them, so both go together when an issue
  // is given up.
  IssueChanges(store::WorkspaceDb& db, const store::BlobStore& blobs) : blobs(db, blobs) {}
  std::vector<store::RowChange> issue;
  std::vector<store::RowChange> freeze;
  json accounts = json::array();  // the summaries of the issued correction's "accounts"
  IssueBlobs blobs;               // what the rows name, recorded as the rows are committed
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The outcome's text stored as it is written, in blobs of at most `piece_bytes` each (a large
// period's outcome is several times what one blob may hold): their ids, in the order of the text.
std::expected<std::vector<std::string>, PeriodsError> store_outcome(const royalty::RoyaltyOutcome& outcome,
                                                                    std::uint64_t piece_bytes, IssueBlobs& blobs) {
  // At least one byte per piece: with a limit of 0 the loop below would take nothing from the text
  // each time round and never end.
  const auto limit = static_cast<std::size_t>(std::max<std::uint64_t>(piece_bytes, 1));
  std::vector<std::string> ids;
  std::string piece;
  std::optional<PeriodsError> failure;
  // The writer's callback can only answer true or false, so the reason of a failed put is kept in
  // `failure` for the return below. Clearing the piece after a put starts the next one.
  const auto put = [&]() {
    auto id = blobs.put(bytes_of(piece));
    if (!id) {
      failure = std::move(id.error());
      return false;
    }
    ids.push_back(std::move(*id));
    piece.clear();
    return true;
  };
  // The writer hands over text in runs of its own lengths, and this cuts them anew at the limit.
  // With a limit of 10 and runs of 7 and 8 bytes, the second run gives 3 bytes to fill the first
  // piece, which is stored, and its other 5 start the next. Cuts fall on bytes, not on JSON
  // boundaries, so a piece can be read only after joining them all in order.
  const bool written = royalty::write_run_outcome_pieces(outcome, [&](std::string_view text) {
    while (!text.empty()) {
      const std::size_t taken = std::min(limit - piece.size(), text.size());
      piece.append(text.substr(0, taken));
      text.remove_prefix(taken);
      if (piece.size() == limit && !put()) return false;
    }
    return true;
  });
  // Stores what is left over. An outcome that ends exactly on the limit leaves an empty piece and
  // adds no blob, while an empty text still gets one, so the list of ids is never empty. After a
  // failed write the first test stops the line before another put; if no put failed, the writer
  // itself gave up, and that is answered as blob_too_large.
  if (!written || ((!piece.empty() || ids.empty()) && !put())) {
    return std::unexpected(failure ? std::move(*failure) : PeriodsError::from_store(store::StoreError::blob_too_large()));
  }
  return ids;
}

json amount_or_null(const std::optional<base::Decimal>& amount) {
  return amount ? json(statement::decimal_text(*amount)) : json(nullptr);
}

json period_json(const base::Period& period) { return period.to_json(); }

// Puts the row and freezes it at its content, the put into the first list, the freeze into the
// second.
void put_and_freeze(IssueChanges& changes, std::string_view table, std::string id, std::string_view group,
                    json value) {
  store::Groups groups;
  groups.emplace(std::string(group), std::move(value));
  // The hash is taken before the groups are moved into the put, and the freeze copies the id
  // before the put takes it. The freeze therefore names exactly the content that the put stores.
  const store::ContentHash content = store::content_hash(groups);
  changes.freeze.push_back(store::RowChange::freeze(std::string(table), id, content));
  changes.issue.push_back(store::RowChange::put(std::string(table), std::move(id), std::move(groups)));
}

// Whether the subject already records this event, as a retry finds it.
std::expected<bool, PeriodsError> event_recorded(store::WorkspaceDb& db, const std::string& subject,
                                                 std::string_view kind, const json& value) {
  auto events = store::read_events(db, "lifecycle_event", subject);
  if (!events) return std::unexpected(PeriodsError::from_store(std::move(events.error())));
  for (const store::Event& event : *events) {
    // The whole value is compared, so a "replaced" event that names another statement or another
    // correction does not count as this one.
    if (event.kind == kind && event.value == value) return true;
  }
  return false;
}

// What stays the same while the accounts of one issue are laid out, held by reference, so the
// caller's values must outlive it. Only `counter` changes: it passes from account to account so
// that two new statements never share a number.
struct ReissueContext {
  store::WorkspaceDb& db;
  const store::BlobStore& blobs;
  const ComputedStatement& computed;
  const royalty::RoyaltyOutcome& outcome;
  const statement::StatementPresentation& presentation;
  const periods::OpenCorrection& open;
  const CorrectionIssueRequest& request;
  statement::Typesetter& typesetter;
  std::uint32_t counter = 0;  // the highest number suffix used in the run so far
};

// The suffix is padded to three digits and grows beyond them: 7 gives "007", 1000 gives "1000".
std::string new_number(const base::Period& period, std::uint32_t counter) {
  return fmt::format("{}-{:03}", period.to.to_text(), counter);
}

// The correction block of a statement that replaces `issued`.
std::expected<statement::CorrectionSection, PeriodsError> correction_section(const ReissueContext& context,
                                                                            const AccountCorrection& account,
                                                                            const royalty::StatementFigures& figures) {
  // Only for an account with an issued statement; reissue_account tests that before the call.
  const periods::IssuedStatement& issued = *account.issued;
  // The payable amount that was stated comes from the stored snapshot of the old statement, not
  // from the recomputation, and counts as zero when the snapshot has no such figure.
  auto snapshot = statement_run::load_statement_snapshot(context.blobs, issued);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const statement::ReplacedStatementRef replaced = statement::replaced_statement_ref(issued);
  // The values are matched to the fields by position, and several neighbours are decimals, so two
  // of them swapped would still compile. Without a settled amount, what is due now falls back to
  // the due figure of the new statement, and the stated and over-stated amounts to zero.
  return statement::CorrectionSection{context.open.reason,
                                      replaced.number,
                                      replaced.issued_on,
                                      account.before.earned,
                                      account.after.earned,
                                      statement_run::figure_or_zero(snapshot->figures, "payable"),
                                      figures.payable,
                                      account.stated.value_or(base::Decimal{}),
                                      account.due_now.value_or(figures.due),
                                      account.over_stated.value_or(base::Decimal{})};
}

// The corrected statement of one account, into `changes`; its id, or nothing when the outcome
// holds no statement of the account.
std::expected<std::optional<std::string>, PeriodsError> reissue_account(ReissueContext& context,
                                                                        const AccountCorrection& account,
                                                                        IssueChanges& changes) {
  const ComputedStatement& computed = context.computed;
  const auto found = statement::find_account_statement(context.outcome, 0, account.account);
  // Left before a number is drawn or a blob stored, so an account without a statement in the
  // outcome makes no gap in the numbering.
  if (!found) return std::nullopt;
  const royalty::StatementFigures& figures = *found->statement;

  const statement::Language fallback =
      context.request.english ? statement::Language::english : statement::Language::french;
  // A replacement keeps the number and the language of the statement it replaces and raises the
  // version: version 1 of a number becomes version 2 of the same number. An account that had none
  // starts at version 1 under the next free number, so with 12 as the highest suffix it gets 013.
  // The requested language serves such new statements, and is the fallback when the stored code is
  // not recognised.
  std::string number;
  std::uint32_t version = 1;
  statement::Language language = fallback;
  if (account.issued) {
    number = account.issued->number;
    version = account.issued->version + 1;
    language = statement::language_code(account.issued->language, fallback);
  } else {
    number = new_number(computed.period, ++context.counter);
  }

  // Stays empty for an account stated for the first time, since there is no earlier statement to
  // set the figures against.
  std::optional<statement::CorrectionSection> section;
  if (account.issued) {
    auto made = correction_section(context, account, figures);
    if (!made) return std::unexpected(std::move(made.error()));
    section = std::move(*made);
  }
  const terms::StoredDate& day = context.request.issued_on;
  const statement::StatementDocOptions options{computed.period,
                                               statement::DocDate{day.year, day.month, day.day},
                                               computed.currency,
                                               version,
                                               language,
                                               context.request.example,
                                               /*draft=*/false};
  const statement::DocumentRunInputs run_inputs{computed.inputs.deals, computed.inputs.corrections,
                                                computed.inputs.report_names, &computed.inputs.report_currencies,
                                                statement::rates_of(computed.inputs.fx_rates)};
  // Renders the snapshot, its fingerprint and the PDF in one go. The blobs are stored before the
  // row is built because the row names their ids, and the fingerprint goes into both the row and
  // the statement id.
  auto rendered = statement::statement_document(context.db, context.presentation, run_inputs, context.outcome,
                                                figures, number, options, section, context.typesetter);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  auto snapshot_blob = changes.blobs.put(bytes_of(rendered->snapshot));
  if (!snapshot_blob) return std::unexpected(std::move(snapshot_blob.error()));
  auto pdf_blob = changes.blobs.put(rendered->pdf);
  if (!pdf_blob) return std::unexpected(std::move(pdf_blob.error()));

  const std::string id =
      corrected_statement_id(version, account.account, computed.run, rendered->fingerprint, context.open.id);
  const auto& settlement = figures.settlement;
  const auto closings = royalty::outcome_closings(context.outcome);
  // Points into `closings`, which must stay alive until the row below is built. An account with no
  // closing in the outcome has null written for it.
  const terms::Closing* closing = nullptr;
  for (const terms::Closing& candidate : closings) {
    if (candidate.account == account.account) {
      closing = &candidate;
      break;
    }
  }
  const std::optional<std::string> replaces =
      account.issued ? std::optional<std::string>(account.issued->id) : std::nullopt;
  // With a settlement, the due amount and the unrecouped balance are those left after taking
  // account of what was already stated; without one they are the engine's own figures, and
  // "stated" and "over_stated" are null rather than zero. A reader can thus tell "nothing to
  // settle" from "settled at zero".
  json group{{"run", computed.run},
             {"account", account.account},
             {"number", number},
             {"period", period_json(computed.period)},
             {"currency", computed.currency},
             {"snapshot_blob", *snapshot_blob},
             {"snapshot_hash", rendered->fingerprint},
             {"pdf_blob", *pdf_blob},
             {"due", statement::decimal_text(settlement ? settlement->due_now : figures.due)},
             {"unrecouped_close",
              statement::decimal_text(settlement ? settlement->unrecouped_close : figures.unrecouped_close)},
             {"closing", closing ? terms::closing_to_json(*closing) : json(nullptr)},
             {"version", version},
             {"replaces", statement::optional_text_json(replaces)},
             {"correction", context.open.id},
             {"stated", settlement ? json(statement::decimal_text(settlement->stated)) : json(nullptr)},
             {"over_stated", settlement ? json(statement::decimal_text(settlement->over_stated)) : json(nullptr)},
             {"language", language == statement::Language::english ? "en" : "fr"},
             {"chained_from",
              statement::optional_text_json(statement::find_text(computed.inputs.chained_from, account.account))},
             {"issued_on", terms::date_to_json(day)}};
  // The key is left out, not written as an empty list, when the statement took up no adjustments.
  // It has to be set before put_and_freeze, which hashes the group as it then is.
  if (!figures.adjustments.empty()) {
    const auto ids = statement::record_ids(std::span<const royalty::AppliedAdjustment>(figures.adjustments));
    group["adjustments"] = statement::ids_to_json(ids);
  }
  put_and_freeze(changes, "statement", id, "statement", std::move(group));

  if (replaces) {
    // The replacement is recorded as an event on the old statement, whose own row stays as it was
    // issued. The event is skipped when an earlier attempt already left the same one, so it is not
    // recorded twice.
    const std::string subject = "statement:" + *replaces;
    const json value{{"by", id}, {"correction", context.open.id}};
    auto recorded = event_recorded(context.db, subject, "replaced", value);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    if (!*recorded) changes.issue.push_back(store::RowChange::event("lifecycle_event", subject, "replaced", value));
  }

  const std::vector<statement::CounterChange>& counts = account.counts;
  // This summary ends up in the correction's own row, so the correction can be shown without
  // opening each statement. "before" is null, not zeros, for an account that had no statement.
  changes.accounts.push_back(json{{"account", account.account},
                                  {"name", account.name},
                                  {"replaces", statement::optional_text_json(replaces)},
                                  {"statement", id},
                                  {"before",
                                   account.issued ? statement::stated_figures_json(account.before) : json(nullptr)},
                                  {"after", statement::stated_figures_json(account.after)},
                                  {"stated", amount_or_null(account.stated)},
                                  {"due_now", amount_or_null(account.due_now)},
                                  {"over_stated", amount_or_null(account.over_stated)},
                                  {"counts", statement::counter_changes_json(counts)}});
  return id;
}

// The adjustments of the next-statement route: accounts first, then pots.
std::vector<terms::StoredAdjustment> next_statement_adjustments(const ComputedStatement& computed,
                                                                const periods::OpenCorrection& open,
                                                                IssueChanges& changes) {
  std::vector<terms::StoredAdjustment> out;
  for (const AccountCorrection& account : computed.accounts) {
    terms::StoredAdjustment adjustment;
    // The id is made from the correction and its target, with nothing random, so preparing the
    // same issue again gives the same ids.
    adjustment.id = fmt::format("adj-{}-{}", open.id, account.account);
    adjustment.target = terms::LedgerTarget::account(account.account);
    adjustment.of_period = computed.period;
    if (account.issued) {
      adjustment.of_statement = account.issued->id;
      adjustment.of_number = account.issued->number;
    }
    // An account may be listed for its counters alone; its adjustment then carries zero earned and
    // still passes on the counter differences.
    adjustment.earned = account.adjustment.value_or(base::Decimal{});
    for (const CounterDelta& delta : account.counter_deltas) adjustment.counters.push_back({delta.deal, delta.delta});
    // The counterpart of the summary in reissue_account: no statement is made here, so "replaces"
    // and "statement" are null and the adjustment's id takes their place.
    changes.accounts.push_back(json{{"account", account.account},
                                    {"name", account.name},
                                    {"replaces", nullptr},
                                    {"statement", nullptr},
                                    {"before",
                                   account.issued ? statement::stated_figures_json(account.before) : json(nullptr)},
                                    {"after", statement::stated_figures_json(account.after)},
                                    {"adjustment", adjustment.id},
                                    {"counts", statement::counter_changes_json(account.counts)}});
    out.push_back(std::move(adjustment));
  }
  for (const statement::PotChange& pot : computed.pot_changes) {
    terms::StoredAdjustment adjustment;
    adjustment.id = fmt::format("adj-{}-{}", open.id, pot.pot);
    adjustment.target = terms::LedgerTarget::pot(pot.pot);
    adjustment.of_period = computed.period;
    // The deficit carried is the difference, not the new balance: a pot that goes from 500 to 420
    // is adjusted by -80, and one that goes from 420 to 500 by 80.
    auto deficit = pot.after.sub(pot.before);
    adjustment.deficit = deficit.value_or(base::Decimal{});
    out.push_back(std::move(adjustment));
  }
  return out;
}

// A race and a conflict lead to the same refusal, so check_issue asks for both at once.
bool races(const std::vector<royalty::RoyaltyProblem>& problems) {
  return std::ranges::any_of(problems, [](const royalty::RoyaltyProblem& problem) {
    return std::holds_alternative<royalty::CorrectionRace>(problem) ||
           std::holds_alternative<royalty::CorrectionConflict>(problem);
  });
}

// The refusal of a period whose figures cannot be rebuilt, saying what stops them.
periods::CorrectionRefused blocked(const std::vector<royalty::RoyaltyProblem>& problems) {
  periods::CorrectionRefused refused{CorrectionRefusal::period_blocked, {}, {}, {}};
  // One message per problem, in the order they were reported; with no problems listed the refusal
  // carries no messages.
  for (const royalty::RoyaltyProblem& problem : problems) refused.problems.push_back(royalty::problem_message(problem));
  return refused;
}

// The refusals before anything is prepared, in their order.
CorrectionResult<void> check_issue(const ComputedStatement& computed, const CorrectionIssueRequest& request) {
  auto day = check_issue_date(request.issued_on);
  if (!day) return std::unexpected(std::move(day.error()));
  // The preview is made again from the present computation and its "expected" text compared with
  // the one in the request. If anything the text covers has moved since the caller saw it, the
  // issue stops here and the caller has to look again. The type is tested first because get_ref
  // throws on a value that is not a string.
  const json preview = correction_preview(computed);
  const auto& expected = preview.at("expected");
  if (!expected.is_string() || expected.get_ref<const std::string&>() != request.expected) {
    return std::unexpected(CorrectionRefusal::correction_changed);
  }
  // A race is also among the problems, so it must be tested before the general refusal for a
  // missing outcome, which would otherwise answer period_blocked for it.
  if (races(computed.problems)) return std::unexpected(CorrectionRefusal::correction_race);
  if (!computed.stale_pins.empty()) return std::unexpected(CorrectionRefusal::bad_pin);
  if (!computed.outcome) return std::unexpected(blocked(computed.problems));
  // A change in pots alone is enough to issue; only when neither an account nor a pot moved is
  // there nothing to correct.
  if (computed.accounts.empty() && computed.pot_changes.empty()) {
    return std::unexpected(CorrectionRefusal::nothing_to_correct);
  }
  return {};
}

// Step 1 again, inside the transaction of the commit: the correction is still open. Another
// writer issuing (or discarding) it while this one laid out its statements has closed it, and
// this issue then answers as a second issue made after the first does.
CorrectionResult<void> check_still_open(store::WorkspaceDb& db, const std::string& id) {
  // The history is loaded afresh: the one that issue_correction read dates from before the
  // recomputation and the layout, and would not show another writer's commit.
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  const bool open = std::ranges::any_of(history->open_corrections,
                                        [&](const periods::OpenCorrection& c) { return c.id == id; });
  if (!open) return std::unexpected(CorrectionRefusal::correction_not_open);
  return {};
}

}  // namespace

json IssuedCorrectionAnswer::to_json() const {
  return json{{"adjustments", adjustments},
              {"pots", pots},
              {"route", std::string(periods::name_of(route))},
              {"statements", statements}};
}

std::expected<base::Date, PeriodsError> check_issue_date(const terms::StoredDate& issued_on) {
  auto date = statement::check_document_date(issued_on.year, issued_on.month, issued_on.day);
  // An impossible day is answered as a document error, not as a refusal of the correction.
  if (!date) return std::unexpected(PeriodsError::document(std::move(date.error())));
  return *date;
}

std::string corrected_statement_id(std::uint32_t version, std::string_view account, std::string_view run,
                                   std::string_view fingerprint, std::string_view correction) {
  // The line breaks keep the parts apart, so that "ab" followed by "c" does not give the same text
  // as "a" followed by "bc". The version and the correction are part of it, so a later correction
  // of the same account gets another id even if its figures are the same. The first 32 hex digits,
  // 128 bits of the hash, are kept, and equal input gives an equal id.
  const std::string text = fmt::format("statement/v{}\n{}\n{}\n{}\n{}", version, account, run, fingerprint, correction);
  return base::blake3_hex(text).substr(0, 32);
}

// Works in three stages: refusals, preparation, commit. The caller supplies the history, the open
// correction and a computation that belong together, and nothing is recomputed here. Files may be
// written during preparation, but rows are written only in the transaction at the end.
CorrectionResult<IssuedCorrectionAnswer> issue_computed_correction(
    store::WorkspaceDb& db, const store::BlobStore& blobs, const periods::StatementHistory& history,
    const periods::OpenCorrection& open, const ComputedStatement& computed, const CorrectionIssueRequest& request,
    const IssueCommit& commit, statement::Typesetter& typesetter) {
  if (auto checked = check_issue(computed, request); !checked) return std::unexpected(std::move(checked.error()));
  // The outcome can be taken without a test because check_issue has refused a computation that has
  // none.
  const royalty::RoyaltyOutcome& outcome = *computed.outcome;

  // Counts from the corrections already issued for the run, so it must be drawn from the history
  // as it was before this one is added.
  const std::uint32_t number = periods::new_correction_id(history.corrections, computed.run).number;
  auto presentation = statement::statement_presentation(db);
  if (!presentation) return std::unexpected(std::move(presentation.error()));

  // Declared before the transaction, and so destroyed after it: on a failure the unfinished
  // transaction, with any blob records made in it, is gone before the files are removed.
  IssueChanges changes(db, blobs);
  IssuedCorrectionAnswer answer;
  answer.pots = computed.pot_changes.size();
  std::vector<terms::StoredAdjustment> adjustments;
  if (!computed.next_statement) {
    auto issued = periods::load_issued_statements(db);
    if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
    const auto run_statements = statement::run_statements_by_account(issued->statements, computed.run);
    // The counter starts at the highest suffix among the run's statements, or at 0 when there is
    // none, and is raised before each use: after 012 the first new statement gets 013.
    ReissueContext context{db,   blobs,   computed,   outcome,
                           *presentation, open, request, typesetter,
                           statement::highest_number_suffix(run_statements).value_or(0)};
    // The accounts are taken in the order of the computation, which fixes which new statement gets
    // which number. The first failure gives up the whole issue, never leaving some accounts
    // corrected and others not.
    for (const AccountCorrection& account : computed.accounts) {
      auto id = reissue_account(context, account, changes);
      if (!id) return std::unexpected(std::move(id.error()));
      if (*id) answer.statements.push_back(std::move(**id));
    }
  } else {
    answer.route = periods::CorrectionRoute::next_statement;
    adjustments = next_statement_adjustments(computed, open, changes);
    answer.adjustments = adjustments.size();
  }

  // Both routes store the full outcome, through the same blob list as the statements, so its
  // pieces are cleaned up or recorded along with them.
  auto outcome_blobs = store_outcome(outcome, commit.outcome_piece_bytes, changes.blobs);
  if (!outcome_blobs) return std::unexpected(std::move(outcome_blobs.error()));

  // The put below replaces the correction's whole group, so the opening day is carried over from
  // the stored row, and is null when that row has none.
  auto row = store::read_row(db, "correction", open.id);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  const std::optional<json> opened_on = *row ? statement::stored_opened_on(**row) : std::nullopt;

  // The frozen record of the correction: what was asked (reason, pins, expected text), what it was
  // computed from (rates, reports, income) and what came of it. The account summaries are moved
  // out of `changes` here, so they must be complete by now and cannot be read from there
  // afterwards.
  json group{{"run", computed.run},
             {"period", period_json(computed.period)},
             {"reason", open.reason},
             {"pins", terms::pins_to_json(open.pins)},
             {"opened_on", opened_on.value_or(json(nullptr))},
             {"route", std::string(periods::name_of(answer.route))},
             {"number", number},
             {"issued_on", terms::date_to_json(request.issued_on)},
             {"engine_version", std::string(royalty::kEngineVersion)},
             {"snapshot_hash", royalty::outcome_fingerprint(outcome)},
             {"fx", statement::text_map_to_json(statement::fx_rates_used(computed.inputs.fx_rates))},
             {"accounts", std::move(changes.accounts)},
             {"adjustments", statement::adjustments_to_json(adjustments)},
             {"reports", statement::id_set_to_json(computed.reports)},
             {"income", statement::id_set_to_json(computed.income)},
             {"expected", request.expected}};
  periods::name_snapshot_blobs(*outcome_blobs, group);
  // Only a reissue writes these: the corrected statements take the place of the issued ones, so
  // the pot closings and the lines left out are recorded with them. On the other route the pot
  // changes are already in "adjustments".
  if (!computed.next_statement) {
    group["pot_closings"] = terms::pot_closings_to_json(royalty::outcome_pot_closings(outcome));
    group["pot_adjustments"] = statement::texts_to_json(computed.inputs.pot_adjustment_ids);
    group["left_out"] = statement::left_out_to_json(outcome.left_out);
    group["pots"] = statement::pot_changes_json(computed.pot_changes);
  }
  put_and_freeze(changes, "correction", open.id, "correction", std::move(group));

  // The feature mark, when one is needed, joins the same list as the rows, so that it is committed
  // with them or not at all.
  auto needs = periods::require_workspace_feature(db, 3, "corrections");
  if (!needs) return std::unexpected(PeriodsError::from_store(std::move(needs.error())));
  if (*needs) changes.issue.push_back(std::move(**needs));

  const store::OpAuthor author{store::OpAuthor::Kind::user, request.approval};
  // The puts come first, since each freeze holds the hash of a row that the first action writes.
  // Both lists have to be complete at this point.
  const store::Action actions[] = {{"corrections.issue", changes.issue}, {"corrections.freeze", changes.freeze}};
  // The transaction opens only now, so that no write is held open while statements are typeset.
  // That leaves time for another writer, which is why the correction is looked up again as the
  // first step inside it.
  auto transaction = store::WriteTransaction::begin(db);
  if (!transaction) return std::unexpected(PeriodsError::from_store(std::move(transaction.error())));
  if (auto still = check_still_open(db, open.id); !still) return std::unexpected(std::move(still.error()));
  // A random source given by the caller is passed on; otherwise the overload that takes none is
  // used. The two calls are the same in all else.
  auto committed = commit.random != nullptr
                       ? store::commit_actions_in(*transaction, commit.identity, store::Stream::authored, author,
                                                  request.time_ms, actions, *commit.random)
                       : store::commit_actions_in(*transaction, commit.identity, store::Stream::authored, author,
                                                  request.time_ms, actions);
  if (!committed) return std::unexpected(PeriodsError::from_commit(std::move(committed.error())));
  // The blobs are recorded with the rows that name them: both are kept, or neither.
  if (auto recorded = changes.blobs.record(); !recorded) return std::unexpected(std::move(recorded.error()));
  if (auto done = transaction->commit(); !done) return std::unexpected(PeriodsError::from_store(std::move(done.error())));
  // Only after the commit has succeeded: were the files kept any earlier, a failed commit would
  // leave them behind with no row naming them.
  changes.blobs.keep();
  return answer;
}

CorrectionResult<IssuedCorrectionAnswer> issue_correction(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                          const CorrectionIssueRequest& request,
                                                          const RecomputeRun& recompute, const IssueCommit& commit,
                                                          statement::Typesetter& typesetter) {
  // This one history serves both for finding the correction and for numbering it. `open` points
  // into it, so it has to live until the issue is done.
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  const auto open = std::ranges::find_if(history->open_corrections,
                                         [&](const periods::OpenCorrection& c) { return c.id == request.id; });
  // Refused before the recomputation, which is by far the larger piece of work.
  if (open == history->open_corrections.end()) return std::unexpected(CorrectionRefusal::correction_not_open);
  auto computed = compute_statement(db, blobs, open->run, recompute);
  if (!computed) return std::unexpected(std::move(computed.error()));
  return issue_computed_correction(db, blobs, *history, *open, *computed, request, commit, typesetter);
}

}  // namespace tallyhand::corrections
