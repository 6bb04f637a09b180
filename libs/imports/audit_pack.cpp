/*
 * Gathers the evidence behind one frozen statement into a zip file with numbered folders.
 * write_audit_pack fills a StatementFacts from the stored row, then runs the steps for the
 * folders, which add their entries to one shared Pack that claims a name for each.
 * add_statement_files must run first, because it returns the snapshot text from which the report
 * rows and the costs are chosen. Absent optional parts are skipped, while a store error ends the
 * call, except when a correction's recomputed figures are read. The target folder is not touched
 * until the zip is finished.
 */
#include "imports/audit_pack.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/canonical_json.hpp"
#include "base/files.hpp"
#include "imports/contract_sentences.hpp"
#include "imports/export_csv.hpp"
#include "imports/stored_files.hpp"
#include "imports/export_names.hpp"
#include "imports/zip_writer.hpp"
#include "periods/account_names.hpp"
#include "periods/correction_outcome.hpp"
#include "periods/history.hpp"
#include "reports/normalise.hpp"
#include "reports/unicode.hpp"
#include "royalty/snapshot.hpp"
#include "store/read.hpp"
#include "terms/dates.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::imports {
namespace {

using nlohmann::json;
using periods::PeriodsError;

template <class T>
using Result = std::expected<T, PeriodsError>;

PeriodsError from_store(store::StoreError error) { return PeriodsError::from_store(std::move(error)); }

// Compact JSON with sorted keys, values as stored.
std::string compact(const json& value) { return base::canonical_json(value); }

// The fallback is also given for a member that is there but is not a string, and for an object
// that is null, so callers need not check the shape first.
std::string text_member(const json& object, std::string_view key, std::string fallback) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::move(fallback);
}

// Points into the given object, so the result is good only while that object lives unchanged. A
// value that is no object, such as null or a failed parse, gives nullptr, which lets callers chain
// lookups without testing each level.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// An absent member, one that is not a string and one that does not parse as a blob id all give
// none, so callers treat them alike as "no blob".
std::optional<std::string> blob_id_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return store::parse_blob_id(value->get_ref<const std::string&>());
}

// The name without `extension` (".csv") at its end, ASCII letters in either case; a name that is
// the extension alone keeps it. The report "Azur.csv" gives the entries "Azur.csv" and
// "Azur (original).csv", not "Azur.csv.csv".
std::string without_extension(std::string_view name, std::string_view extension) {
  if (name.size() <= extension.size()) return std::string(name);
  const std::string_view end = name.substr(name.size() - extension.size());
  const bool same = std::equal(end.begin(), end.end(), extension.begin(), [](char a, char b) {
    // The casts are needed because tolower is undefined for negative values, which a plain char
    // holds for non-ASCII bytes on many platforms.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return std::string(same ? name.substr(0, name.size() - extension.size()) : name);
}

// A cleaned name part of an entry; one that would name no file or a folder is "document".
std::string entry_part(std::string_view name) {
  std::string cleaned = clean_file_name(name);
  // Tested after the cleaning, so that a name which only becomes empty or ".." by being cleaned is
  // caught too.
  if (cleaned.empty() || cleaned == "." || cleaned == "..") return "document";
  return cleaned;
}

// Decodes the bytes character by character and encodes each again, so the result can differ from
// the stored bytes where these are not well-formed UTF-8. next_char moves pos forward itself; the
// loop has no other step.
std::string utf8_text(std::span<const std::uint8_t> bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string text;
  text.reserve(raw.size());
  for (std::size_t pos = 0; pos < raw.size();) reports::append_utf8(text, reports::next_char(raw, pos));
  return text;
}

// The entries being gathered, with names kept unique.
class Pack {
 public:
  // Takes over the writer, so entries can reach the zip only through add and its name claim.
  explicit Pack(ZipWriter writer) : writer_(std::move(writer)) {}

  Result<void> add(std::string_view name, std::span<const std::uint8_t> bytes) { return add(split_name(name), bytes); }
  // The other overloads end here, directly or through split_name, so no entry gets past
  // names_.claim. The name written may therefore differ from the one asked for when two entries
  // want the same.
  Result<void> add(const NameParts& name, std::span<const std::uint8_t> bytes) {
    auto added = writer_.add(names_.claim(name), bytes);
    if (!added) return std::unexpected(from_store(std::move(added.error())));
    return {};
  }
  Result<void> add(const NameParts& name, std::string_view text) {
    return add(name, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  Result<void> add(std::string_view name, std::string_view text) { return add(split_name(name), text); }
  // To be called once, after the last add: it closes the zip and moves its bytes out to the
  // caller.
  Result<std::vector<std::uint8_t>> finish() {
    auto bytes = writer_.finish();
    if (!bytes) return std::unexpected(from_store(std::move(bytes.error())));
    return std::move(*bytes);
  }

 private:
  ZipWriter writer_;
  UniqueNames names_;
};

struct StatementFacts {
  std::string id;
  std::string account;
  std::string account_name;
  std::string number;
  // The row's "statement" group as stored; it stays null when the row has none, and the lookups
  // through member then find nothing.
  json group;
};

// The rows of a provenance record's [first, last] pairs.
struct ProvenanceRecord {
  std::string report;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
};

std::optional<std::uint32_t> row_number(const json& value) {
  // The JSON parser stores whole numbers without a sign as unsigned, so -1 and 5.0 are both
  // refused here. Numbers above 4294967295 are refused below rather than cut to 32 bits.
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto number = value.get<std::uint64_t>();
  if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// A list of {report, rows: [[first, last], ...]}; anything that does not read so is no list.
std::vector<ProvenanceRecord> read_provenance(const json* value) {
  std::vector<ProvenanceRecord> records;
  if (value == nullptr || !value->is_array()) return {};
  for (const json& item : *value) {
    const json* report = member(item, "report");
    const json* rows = member(item, "rows");
    if (report == nullptr || !report->is_string() || rows == nullptr || !rows->is_array()) return {};
    ProvenanceRecord record{report->get<std::string>(), {}};
    for (const json& pair : *rows) {
      if (!pair.is_array() || pair.size() != 2) return {};
      const auto first = row_number(pair[0]);
      const auto last = row_number(pair[1]);
      if (!first || !last) return {};
      // The order of the pair is not checked here; for_each_row visits nothing for a pair whose
      // first row is after its last.
      record.ranges.emplace_back(*first, *last);
    }
    records.push_back(std::move(record));
  }
  return records;
}

template <class Visit>
void for_each_row(const ProvenanceRecord& record, Visit&& visit) {
  for (const auto& [first, last] : record.ranges) {
    // Both ends are included: [3, 5] visits 3, 4 and 5. The counter is 64 bits wide because a
    // 32-bit one would wrap to 0 after a last row of 4294967295 and the loop would not end.
    for (std::uint64_t row = first; row <= last; ++row) visit(static_cast<std::uint32_t>(row));
  }
}

// Builds, for each report, a map from row number to the way the row was tied to the account. Rows
// tied by a person are entered first and albums second, so a row named in both ends up with its
// album value.
std::map<std::string, TieMap> tie_maps(const json& statement) {
  std::map<std::string, TieMap> ties;
  for (const ProvenanceRecord& record : read_provenance(member(statement, "by_person"))) {
    for_each_row(record, [&](std::uint32_t row) { ties[record.report][row] = "person"; });
  }
  const json* albums = member(statement, "albums");
  if (albums == nullptr || !albums->is_array()) return ties;
  for (const json& album : *albums) {
    const json* report = member(album, "report");
    const json* row = member(album, "row");
    if (report == nullptr || !report->is_string() || row == nullptr || !row->is_number_unsigned()) continue;
    // A row number beyond 32 bits is held at 4294967295 instead of wrapping round to a small
    // number, which could mark an unrelated row: 4294967298 would become row 2.
    const std::uint64_t number = std::min<std::uint64_t>(row->get<std::uint64_t>(), std::numeric_limits<std::uint32_t>::max());
    const json* split = member(album, "split");
    // Only a split that is the boolean true makes a shared album; an absent member or one of
    // another type counts as not shared.
    const bool shared = split != nullptr && split->is_boolean() && split->get<bool>();
    ties[report->get<std::string>()][static_cast<std::uint32_t>(number)] = shared ? "album_share" : "album";
  }
  return ties;
}

// The folder is put straight before the name, so it must end with a slash.
Result<void> add_statement_pdf(Pack& pack, store::WorkspaceDb& db, const store::BlobStore& blobs,
                               std::string_view statement_id, std::string_view folder) {
  auto pdf = statement_pdf_file(db, blobs, statement_id);
  if (!pdf) return std::unexpected(from_store(std::move(pdf.error())));
  // A statement without a PDF is no error: the pack goes on without that entry.
  if (!*pdf) return {};
  return pack.add(fmt::format("{}{}", folder, entry_part((*pdf)->name)), (*pdf)->bytes);
}

// Folder 1, the statement itself. Gives the snapshot text, when there is one.
Result<std::optional<std::string>> add_statement_files(Pack& pack, store::WorkspaceDb& db,
                                                       const store::BlobStore& blobs, const StatementFacts& facts) {
  if (auto added = add_statement_pdf(pack, db, blobs, facts.id, "1 statement/"); !added) return std::unexpected(added.error());
  std::optional<std::string> snapshot;
  // No readable blob id means no snapshot and the pack is still made, but an id whose blob cannot
  // be read fails the whole pack.
  if (const auto id = blob_id_member(facts.group, "snapshot_blob")) {
    auto bytes = store::read_blob(blobs, *id);
    if (!bytes) return std::unexpected(from_store(std::move(bytes.error())));
    // The same re-encoded text is written to the pack and handed on to the later steps, so the
    // rows and pots they choose can be checked against snapshot.json.
    snapshot = utf8_text(*bytes);
    if (auto added = pack.add("1 statement/snapshot.json", *snapshot); !added) return std::unexpected(added.error());
  }
  if (auto added = pack.add("1 statement/statement.json", compact(facts.group)); !added) return std::unexpected(added.error());
  return snapshot;
}

// Folder 1, the earlier versions the statement replaced and the correction that made it.
Result<void> add_replaced_versions(Pack& pack, store::WorkspaceDb& db, const store::BlobStore& blobs,
                                   const StatementFacts& facts, const periods::IssuedStatements& issued,
                                   const periods::StatementHistory& history) {
  const auto self = issued.statements.find(facts.id);
  const std::uint32_t version = self == issued.statements.end() ? 1 : self->second.version;
  // Without a run there is nothing to match the other versions by, so no earlier ones are added.
  if (self != issued.statements.end() && self->second.run) {
    for (const auto& [id, earlier] : issued.statements) {
      if (earlier.run != self->second.run || earlier.account != self->second.account) continue;
      // For version 3 this leaves versions 1 and 2 of the same run and account; later versions
      // stay out, so the pack of an old version does not show what replaced it.
      if (earlier.version >= version || id == facts.id) continue;
      if (auto added = add_statement_pdf(pack, db, blobs, id, "1 statement/replaced/"); !added) {
        return std::unexpected(added.error());
      }
      if (const auto snapshot_id = blob_id_member(earlier.group, "snapshot_blob")) {
        auto bytes = store::read_blob(blobs, *snapshot_id);
        if (!bytes) return std::unexpected(from_store(std::move(bytes.error())));
        // These are the stored bytes as they are, not passed through utf8_text as the statement's
        // own snapshot is.
        if (auto added = pack.add(fmt::format("1 statement/replaced/snapshot v{}.json", earlier.version), *bytes); !added) {
          return std::unexpected(added.error());
        }
      }
    }
  }
  const json* correction = member(facts.group, "correction");
  if (correction != nullptr && correction->is_string()) {
    for (const periods::IssuedCorrection& known : history.corrections) {
      // The statement names its correction by id. When no known correction has that id, the loop
      // ends without an entry and without an error.
      if (known.id != correction->get_ref<const std::string&>()) continue;
      if (auto added = pack.add("1 statement/correction.json", compact(known.group)); !added) {
        return std::unexpected(added.error());
      }
      break;
    }
  }
  return {};
}

// Folder 2.
Result<void> add_report_rows(Pack& pack, store::WorkspaceDb& db, const store::BlobStore& blobs,
                             const std::optional<std::string>& snapshot_text) {
  json snapshot;
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // the next line makes null. Without a usable snapshot both lookups below find nothing and folder
  // 2 gets no entries.
  if (snapshot_text) snapshot = json::parse(*snapshot_text, nullptr, false);
  if (snapshot.is_discarded()) snapshot = nullptr;
  const json* statement = member(snapshot, "statement");
  // Stands in for an absent statement, so that figures can be a reference in both cases; it must
  // live as long as figures does.
  const json none;
  const json& figures = statement == nullptr ? none : *statement;
  const std::map<std::string, TieMap> ties = tie_maps(figures);
  for (const ProvenanceRecord& record : read_provenance(member(figures, "provenance"))) {
    // A set, so overlapping ranges select each row once: [1, 3] and [2, 4] give rows 1 to 4.
    std::set<std::uint32_t> selection;
    for_each_row(record, [&](std::uint32_t row) { selection.insert(row); });
    auto exported = report_export_files(db, blobs, record.report);
    if (!exported) return std::unexpected(from_store(std::move(exported.error())));
    // A report with no export is left out, and the other reports still go in.
    if (!*exported) continue;
    const auto found = ties.find(record.report);
    const TieMap empty;
    // A report without ties gets an empty map rather than a null pointer, so the writer is handed
    // a tie map in either case.
    const std::string csv = write_lines_csv((*exported)->lines, &selection, found == ties.end() ? &empty : &found->second);
    const std::string name = entry_part((*exported)->name);
    if (auto added = pack.add({"2 report rows/", without_extension(name, ".csv"), "", ".csv"}, csv); !added) {
      return std::unexpected(added.error());
    }
    if ((*exported)->file) {
      // The dot is added before the comparison with the name's end. For a report "Azur.xlsx" whose
      // file has the extension xlsx, the entries are "Azur.xlsx.csv" and "Azur (original).xlsx".
      const std::string extension = "." + clean_file_name(extension_or_bin((*exported)->file_name));
      const NameParts entry{"2 report rows/", without_extension(name, extension), " (original)", extension};
      if (auto added = pack.add(entry, *(*exported)->file); !added) return std::unexpected(added.error());
    }
  }
  return {};
}

// Folder 3.
Result<void> add_contract_folder(Pack& pack, store::WorkspaceDb& db, const store::BlobStore& blobs,
                                 const StatementFacts& facts) {
  // Goes through all deal versions in the store, since the account is known only from inside each
  // version's terms. Only frozen rows whose terms name this statement's account are kept, each
  // with its id as the version.
  auto ids = store::list_row_ids(db, "deal_version");
  if (!ids) return std::unexpected(from_store(std::move(ids.error())));
  json terms = json::array();
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "deal_version", id);
    if (!row) return std::unexpected(from_store(std::move(row.error())));
    if (!row->has_value() || !(*row)->frozen) continue;
    const auto group = (*row)->groups.find("terms");
    if (group == (*row)->groups.end() || !group->second.is_object()) continue;
    const json* account = member(group->second, "account");
    if (account == nullptr || !account->is_string() || account->get_ref<const std::string&>() != facts.account) continue;
    terms.push_back(json{{"terms", group->second}, {"version", id}});
  }
  // Written even when nothing matched; the file then holds an empty list.
  if (auto added = pack.add("3 contract/terms.json", compact(terms)); !added) return std::unexpected(added.error());

  // The sentences are looked up by the account's name, while the terms above were matched by its
  // id.
  auto sentences = contract_sentences(db, facts.account_name);
  if (!sentences) return std::unexpected(from_store(std::move(sentences.error())));
  std::size_t position = 0;
  for (const ContractQuotes& quotes : *sentences) {
    // Counted before the document or text is looked at, so the numbers follow the list and can
    // have gaps: when the first item has no text, the first file is "sentences 2.txt".
    ++position;
    auto document = attachment_blob(db, blobs, quotes.document);
    if (!document) return std::unexpected(from_store(std::move(document.error())));
    if (*document) {
      if (auto added = pack.add("3 contract/" + entry_part((*document)->name), (*document)->bytes); !added) {
        return std::unexpected(added.error());
      }
    }
    const std::string text = sentences_text(quotes.quotes);
    if (text.empty()) continue;
    if (auto added = pack.add(fmt::format("3 contract/sentences {}.txt", position), text); !added) {
      return std::unexpected(added.error());
    }
  }
  return {};
}

// The pots whose share the statement's snapshot shows: their costs were taken off before the
// share, so they were deducted on this statement as much as the account's own.
std::set<std::string> snapshot_pots(const std::optional<std::string>& snapshot_text) {
  std::set<std::string> pots;
  if (!snapshot_text) return pots;
  const json snapshot = json::parse(*snapshot_text, nullptr, false);
  // A snapshot that does not parse is a discarded value, not an object, so member gives nullptr
  // and the set of pots stays empty.
  const json* statement = member(snapshot, "statement");
  const json* shares = statement == nullptr ? nullptr : member(*statement, "profit_shares");
  if (shares == nullptr || !shares->is_array()) return pots;
  for (const json& share : *shares) {
    if (const json* pot = member(share, "pot"); pot != nullptr && pot->is_string()) pots.insert(pot->get<std::string>());
  }
  return pots;
}

// Whether a ledger entry can have been deducted on the statement: booked against its account or
// one of its pots, no later than the period's last month (an entry of a later month came after
// it). An entry whose month does not read is kept, as is every one when the period does not.
bool deducted_on(const json& entry, const StatementFacts& facts, const std::set<std::string>& pots,
                 const std::optional<base::Period>& period) {
  const json* target = member(entry, "target");
  if (target == nullptr) return false;
  const auto read = terms::read_ledger_target(*target);
  if (!read) return false;
  // A target that is not an account is taken as a pot and must be one the snapshot shows; with no
  // snapshot, only entries booked against the account itself can match.
  const bool ours = read->kind == terms::LedgerTarget::Kind::account ? read->id == facts.account : pots.contains(read->id);
  const json* booked = member(entry, "booked");
  // Settles two cases at once: an entry of another account or pot is out, and one of ours stays in
  // when there is no period or no month to compare.
  if (!ours || !period || booked == nullptr) return ours;
  const auto month = terms::read_year_month(*booked);
  if (!month) return true;
  // Pairs compare the year first and then the month, so 2023-12 is before 2024-03 although 12 is
  // more than 3. There is no lower limit: entries from before the period are kept, and in_period
  // in costs.json tells them apart.
  return std::pair(month->year, month->month) <= std::pair(period->to.year, period->to.month);
}

// One entry of costs.json: the stored entry and its id, with what a reader checks it by: the
// label's text for it (null without one), its month, its amount, its recoupable share, the part
// of it to recoup and whether it was booked within the statement's period.
json cost_json(const std::string& id, const json& stored, const std::vector<store::Event>& events,
               const std::optional<base::Period>& period) {
  json what = nullptr;
  // Goes from the end of the list and stops at the first "described" event it meets. When that one
  // has no text, the label stays null; an earlier description is not used in its place.
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    if (event->kind != "described") continue;
    if (const json* given = member(event->value, "what"); given != nullptr && given->is_string() &&
                                                         !given->get_ref<const std::string&>().empty()) {
      what = *given;
    }
    break;
  }
  json out{{"entry", stored}, {"id", id}, {"what", std::move(what)}};
  const auto entry = terms::read_ledger_entry(stored);
  // An entry that does not read is still listed, with only its stored form, its id and its label.
  if (!entry) return out;
  out["month"] = entry->booked.to_text();
  out["amount"] = royalty::decimal_text(entry->amount, 2);
  out["recoupable"] = royalty::decimal_text(entry->recoupable.value(), 4);
  // An amount of 1000 with a recoupable share of 0.5 gives 500. In the output "booked" is this
  // amount, whereas in the stored entry "booked" is the month, which is written out as "month".
  const auto booked = entry->amount.mul(entry->recoupable.value());
  out["booked"] = royalty::decimal_text(booked ? *booked : base::Decimal(), 2);
  // Null says that the statement's period is not known, which is different from false, an entry
  // booked outside it.
  out["in_period"] = period ? json(period->contains(entry->booked)) : json(nullptr);
  return out;
}

// Folder 4.
Result<void> add_costs_folder(Pack& pack, store::WorkspaceDb& db, const store::BlobStore& blobs,
                              const StatementFacts& facts, const std::optional<std::string>& snapshot_text) {
  // The pots and the period are worked out once, before the loop, because each ledger entry is
  // tested against both.
  const std::set<std::string> pots = snapshot_pots(snapshot_text);
  const std::optional<base::Period> period = periods::read_statement_group(facts.id, facts.group).period;
  auto ids = store::list_row_ids(db, "ledger_entry");
  if (!ids) return std::unexpected(from_store(std::move(ids.error())));
  json costs = json::array();
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "ledger_entry", id);
    if (!row) return std::unexpected(from_store(std::move(row.error())));
    if (!row->has_value()) continue;
    const auto group = (*row)->groups.find("entry");
    if (group == (*row)->groups.end()) continue;
    if (!deducted_on(group->second, facts, pots, period)) continue;
    // The events serve twice: cost_json takes the label from them, and the loop below takes the
    // attached documents.
    auto events = store::read_events(db, "lifecycle_event", "ledger_entry:" + id);
    if (!events) return std::unexpected(from_store(std::move(events.error())));
    costs.push_back(cost_json(id, group->second, *events, period));
    for (const store::Event& event : *events) {
      const json* document = member(event.value, "document");
      if (document == nullptr || !document->is_string()) continue;
      auto file = attachment_blob(db, blobs, document->get_ref<const std::string&>());
      if (!file) return std::unexpected(from_store(std::move(file.error())));
      if (!*file) continue;
      // The event's kind goes before the document's name: "invoice.pdf" on an event of kind
      // "described" becomes "described invoice.pdf". A document named by two events is added for
      // each of them.
      const std::string entry = fmt::format("4 costs/{} {}", clean_file_name(event.kind), entry_part((*file)->name));
      if (auto added = pack.add(entry, (*file)->bytes); !added) return std::unexpected(added.error());
    }
  }
  // Comes after the loop because the list is complete only then; with no costs it holds an empty
  // list.
  if (auto added = pack.add("4 costs/costs.json", compact(costs)); !added) return std::unexpected(added.error());
  return {};
}

// The recomputed figures of the account in a correction's stored snapshot, when they read.
std::optional<json> recomputed_figures(const store::BlobStore& blobs, const json& correction, std::string_view account) {
  // The snapshot can be spread over several blobs. They are joined in the order of the ids and
  // parsed as one text, since a single piece need not be valid JSON.
  const auto ids = periods::snapshot_blob_ids(correction);
  if (!ids) return std::nullopt;
  std::vector<std::uint8_t> text;
  for (const std::string& id : *ids) {
    auto bytes = store::read_blob(blobs, id);
    // A blob that cannot be read gives no figures instead of an error, so the pack is still made
    // with the correction but without its recomputed part.
    if (!bytes) return std::nullopt;
    text.insert(text.end(), bytes->begin(), bytes->end());
  }
  const json outcome = json::parse(text.begin(), text.end(), nullptr, false);
  const json* statements = member(outcome, "statements");
  if (statements == nullptr || !statements->is_array()) return std::nullopt;
  for (const json& statement : *statements) {
    const json* owner = member(statement, "account");
    if (owner != nullptr && owner->is_string() && owner->get_ref<const std::string&>() == account) return statement;
  }
  return std::nullopt;
}

// Folder 6: each correction carried into the statement, once.
Result<void> add_corrections_folder(Pack& pack, const store::BlobStore& blobs, const StatementFacts& facts,
                                    const periods::StatementHistory& history) {
  const json* adjustments = member(facts.group, "adjustments");
  if (adjustments == nullptr || !adjustments->is_array()) return {};
  // Several adjustments can come from one correction; this set of ids keeps the correction from
  // being written again for the second one.
  std::set<std::string> written;
  for (const json& adjustment : *adjustments) {
    if (!adjustment.is_string()) continue;
    const periods::IssuedCorrection* found = nullptr;
    for (const periods::IssuedCorrection& correction : history.corrections) {
      for (const terms::StoredAdjustment& stored : correction.adjustments) {
        // Points into history, which the caller keeps unchanged for the whole step, so the pointer
        // stays good after the loops.
        if (stored.id == adjustment.get_ref<const std::string&>()) found = &correction;
      }
      if (found != nullptr) break;
    }
    // The test for null must come first, because the insertion reads the id through the pointer.
    if (found == nullptr || !written.insert(found->id).second) continue;
    const std::string name = entry_part(found->id);
    if (auto added = pack.add(fmt::format("6 corrections/{}.json", name), compact(found->group)); !added) {
      return std::unexpected(added.error());
    }
    if (const auto figures = recomputed_figures(blobs, found->group, facts.account)) {
      if (auto added = pack.add({"6 corrections/", name, " recomputed", ".json"}, compact(*figures)); !added) {
        return std::unexpected(added.error());
      }
    }
  }
  return {};
}

// Folder 5.
Result<void> add_history_folder(Pack& pack, store::WorkspaceDb& db, const StatementFacts& facts) {
  // Two histories are written, one for the account and one for this statement; a failure in either
  // ends the step.
  auto account = write_history_csv(db, store::RowRef{"account", facts.account});
  if (!account) return std::unexpected(from_store(std::move(account.error())));
  if (auto added = pack.add("5 history/account.csv", account->text); !added) return std::unexpected(added.error());
  auto statement = write_history_csv(db, store::RowRef{"statement", facts.id});
  if (!statement) return std::unexpected(from_store(std::move(statement.error())));
  return pack.add("5 history/statement.csv", statement->text);
}

Result<std::filesystem::path> write_pack_file(const std::filesystem::path& folder, std::string_view name,
                                              std::span<const std::uint8_t> bytes) {
  std::error_code error;
  // With the error code, a failure comes back as a value instead of an exception. A folder that
  // already exists is no error.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(from_store(store::StoreError::file(error.message())));
  const std::filesystem::path path = join_path(folder, name);
  if (auto written = base::write_file_atomically(path, bytes, 0644); !written) {
    return std::unexpected(from_store(store::StoreError::file(written.error().message())));
  }
  return path;
}

}  // namespace

// Has three outcomes: the path of the written file, an empty optional when the statement does not
// exist or is not frozen, and an error when a step failed. Callers must therefore test both the
// expected and the optional inside it.
std::expected<std::optional<std::filesystem::path>, PeriodsError> write_audit_pack(store::WorkspaceDb& db,
                                                                                   const store::BlobStore& blobs,
                                                                                   std::string_view statement_id,
                                                                                   const std::filesystem::path& folder) {
  auto row = store::read_row(db, "statement", statement_id);
  if (!row) return std::unexpected(from_store(std::move(row.error())));
  // A row that is not frozen was never issued: it has no audit pack.
  if (!row->has_value() || !(*row)->frozen) return std::optional<std::filesystem::path>();
  StatementFacts facts;
  facts.id = std::string(statement_id);
  if (const auto group = (*row)->groups.find("statement"); group != (*row)->groups.end()) facts.group = group->second;
  facts.account = text_member(facts.group, "account", "");
  // Needs facts.id to be set already, since the id stands in for a missing number and so ends up
  // in the file name.
  facts.number = text_member(facts.group, "number", facts.id);
  auto name = periods::account_name(db, facts.account);
  if (!name) return std::unexpected(from_store(std::move(name.error())));
  facts.account_name = std::move(*name);

  auto writer = ZipWriter::create();
  if (!writer) return std::unexpected(from_store(std::move(writer.error())));
  Pack pack(std::move(*writer));

  // Its result is an optional text inside an expected: no snapshot is a valid result and is passed
  // on as such to the steps for report rows and costs.
  auto snapshot = add_statement_files(pack, db, blobs, facts);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(from_store(std::move(issued.error())));
  // Both lists are loaded once here; the corrections are used for folder 1 and again for folder 6.
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  if (auto added = add_replaced_versions(pack, db, blobs, facts, *issued, *history); !added) {
    return std::unexpected(added.error());
  }
  if (auto added = add_report_rows(pack, db, blobs, *snapshot); !added) return std::unexpected(added.error());
  if (auto added = add_contract_folder(pack, db, blobs, facts); !added) return std::unexpected(added.error());
  if (auto added = add_costs_folder(pack, db, blobs, facts, *snapshot); !added) return std::unexpected(added.error());
  if (auto added = add_corrections_folder(pack, blobs, facts, *history); !added) return std::unexpected(added.error());
  if (auto added = add_history_folder(pack, db, facts); !added) return std::unexpected(added.error());

  auto bytes = pack.finish();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Cleaned as a whole, because the number and the account name are stored text and may hold
  // characters unfit for a file name. The result then goes through fitted_name before it is joined
  // to the folder.
  const std::string pack_name = clean_file_name(fmt::format("Audit pack {} {}.zip", facts.number, facts.account_name));
  auto path = write_pack_file(folder, fitted_name(pack_name), *bytes);
  if (!path) return std::unexpected(std::move(path.error()));
  return std::optional<std::filesystem::path>(std::move(*path));
}

}  // namespace tallyhand::imports
