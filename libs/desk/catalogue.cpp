/*
 * Adds up what the label's imported reports say about each catalogue track, turns that into the
 * JSON the catalogue screen shows, and writes catalogue changes back. Line totals of the reports
 * in force are matched against the track index; matched ones add to a track's quantity and net,
 * while unmatched ones are kept as found codes or counted as rows without a code. The view joins
 * those sums to the stored track rows and to the accounts whose deals list them. Adding tracks
 * starts from the same found codes, so it recomputes the figures first; removing one reads only
 * the track row and the deals.
 */
#include "desk/catalogue.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/record_id.hpp"
#include "lines/line_totals.hpp"
#include "lines/matching.hpp"
#include "lines/track_matcher.hpp"
#include "periods/account_names.hpp"
#include "periods/authored.hpp"
#include "periods/deal_versions.hpp"
#include "periods/history.hpp"
#include "periods/settings.hpp"
#include "reports/line_text.hpp"
#include "royalty/album.hpp"
#include "statement_run/label_rates.hpp"
#include "statement_run/loaded_reports.hpp"
#include "store/read.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;
using lines::LineMatch;
using periods::PeriodsError;

// A store failure is passed on as it is; any other reason the stored lines could not be read is
// reported against the report's own row.
PeriodsError report_failure(const lines::StoredLinesError& error, const std::string& id) {
  if (const store::StoreError* failure = error.store_error()) return PeriodsError::from_store(*failure);
  return PeriodsError::unreadable_row(id, "report");
}

// Adds `value` to `sum`; false when the exact sum does not fit.
bool add_to(base::Decimal& sum, const base::Decimal& value) {
  // The sum is replaced only once the addition has succeeded, so a failed call leaves it as it
  // was. Sums added earlier for the same line stay changed, which is why catalogue_figures gives
  // up all its figures on a false.
  auto added = sum.add(value);
  if (!added) return false;
  sum = *added;
  return true;
}

// The line a track's figures take and the rates that convert its net; the converted parts are
// rounded once per track and currency, after every line is in.
struct LineMoney {
  // Both members are borrowed: add_line builds this for one line and it is used only within that
  // call.
  const reports::Line& line;
  const statement_run::LabelRates& rates;
};

// Net in the label's currency goes straight into the track's net. Foreign net is kept per
// currency, exact and unrounded, until catalogue_figures folds it in. With a rate of 0.9, a line
// of 10.00 adds 10.00 to converted_from and 9.00 to converted. False means that a sum or the
// product did not fit.
bool add_to_track(CatalogueFigures& figures, const std::string& track, const base::Decimal& quantity,
                  const base::Decimal& net, const LineMoney& money) {
  TrackFigures& totals = figures.tracks[track];
  if (!add_to(totals.quantity, quantity)) return false;
  const std::string_view currency = money.line.currency;
  if (currency == money.rates.label_currency()) return add_to(totals.net, net);
  const auto rate = money.rates.rate(currency, money.line.sale_month);
  // Without a rate for that currency and sale month the net is set aside in its own currency and
  // never reaches the track's net, though the quantity has already been counted.
  if (!rate) return add_to(totals.foreign[std::string(currency)].unconverted, net);
  ForeignNet& foreign = totals.foreign[std::string(currency)];
  auto converted = net.mul(*rate);
  return converted && add_to(foreign.converted_from, net) && add_to(foreign.converted, *converted);
}

// The figures outlive the report's lines, so the text is copied instead of kept as a view into
// them.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Title and artist come from the first line total seen with this ISRC, even when that one lacks
// them; later ones add only their UPC and row count. A line without an ISRC is not recorded.
void note_found_code(CatalogueFigures& figures, const reports::Line& line, std::uint64_t rows) {
  const auto isrc = reports::text_of(line.isrc);
  if (!isrc) return;
  auto [entry, fresh] = figures.found.try_emplace(std::string(*isrc));
  if (fresh) {
    entry->second.title = owned(reports::text_of(line.track_title));
    entry->second.artist = owned(reports::text_of(line.track_artist));
  }
  if (const auto upc = reports::text_of(line.upc)) entry->second.upcs.emplace(*upc);
  entry->second.rows += static_cast<std::uint32_t>(rows);
}

// Adds the verdict of one line total (standing for `rows` lines, lines/line_totals.hpp) to the
// figures; false when a sum overflows.
bool add_line(CatalogueFigures& figures, const reports::Line& line, std::uint64_t rows, const LineMatch& match,
              const statement_run::LabelRates& rates) {
  const LineMoney money{line, rates};
  switch (match.kind) {
    case LineMatch::Kind::track: return add_to_track(figures, match.track, line.quantity, line.net, money);
    case LineMatch::Kind::tracks: {
      // An album line is divided among the matched tracks, and each share then takes the same path
      // as a track's own line, in the currency and sale month of the album line.
      auto shares = royalty::split_album_line(line.net, line.quantity, line.row_no, match.tracks);
      if (!shares) return false;
      for (const royalty::AlbumShare& share : *shares) {
        if (!add_to_track(figures, share.track, share.quantity, share.net, money)) return false;
      }
      return true;
    }
    case LineMatch::Kind::left_out: return true;
    // Counts report lines, not totals: a total standing for 3 lines adds 3.
    case LineMatch::Kind::unmatched_album: figures.no_code += rows; return true;
    case LineMatch::Kind::unmatched: note_found_code(figures, line, rows); return true;
  }
  return true;
}

// Null when the group is absent, is not an object or lacks the key; otherwise the stored value as
// it is, whatever its JSON type.
json stored_or_null(const store::Groups& groups, const char* group, const char* key) {
  const auto found = groups.find(group);
  if (found == groups.end() || !found->second.is_object()) return nullptr;
  const auto member = found->second.find(key);
  return member == found->second.end() ? json(nullptr) : *member;
}

// An amount that does not convert to cents shows as 0 and does not fail the view.
std::int64_t receipts_cents(const base::Decimal& net) { return net.to_cents().value_or(0); }

// "convertedFrom" and "unconverted" are cents of the foreign currency, "converted" cents of the
// label's. Lines of 10.00 with a rate of 0.9 and 5.00 without one give 1000, 900 and 500.
json foreign_json(const std::map<std::string, ForeignNet>& foreign) {
  json parts = json::array();
  for (const auto& [currency, net] : foreign) {
    parts.push_back(json{{"currency", currency},
                         {"convertedFrom", receipts_cents(net.converted_from)},
                         {"converted", receipts_cents(net.converted)},
                         {"unconverted", receipts_cents(net.unconverted)}});
  }
  return parts;
}

json optional_text_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Starts from the answer for a track with no deal and no lines, then overwrites the account and
// the figures where they exist. "contract" carries the account's name, and a failure to load it
// fails the whole view.
std::expected<json, PeriodsError> track_json(store::WorkspaceDb& db, const std::string& id, const store::Groups& groups,
                                             const CatalogueFigures& figures,
                                             const std::map<std::string, std::string>& accounts,
                                             const std::string& currency) {
  const json isrc = stored_or_null(groups, "codes", "isrc");
  json track = {{"id", id},
                {"title", stored_or_null(groups, "identity", "title")},
                {"artist", stored_or_null(groups, "identity", "artist")},
                {"isrc", isrc.is_string() ? isrc : json("")},
                {"account", nullptr},
                {"contract", nullptr},
                {"quantity", "0"},
                {"receipts", 0},
                {"currency", currency},
                {"foreign", json::array()}};
  if (const auto account = accounts.find(id); account != accounts.end()) {
    auto name = periods::account_name(db, account->second);
    if (!name) return std::unexpected(PeriodsError::from_store(std::move(name.error())));
    track["account"] = account->second;
    track["contract"] = std::move(*name);
  }
  if (const auto totals = figures.tracks.find(id); totals != figures.tracks.end()) {
    // The quantity is sent as text because it can have decimals, while receipts are integer cents.
    track["quantity"] = quantity_text(totals->second.quantity);
    track["receipts"] = receipts_cents(totals->second.net);
    track["foreign"] = foreign_json(totals->second.foreign);
  }
  return track;
}

json found_json(const std::string& isrc, const FoundCode& code) {
  return {{"isrc", isrc},
          {"title", optional_text_json(code.title)},
          {"artist", optional_text_json(code.artist)},
          {"rows", code.rows}};
}

// A found code without a title takes its ISRC as the title; a missing artist stays null. Every UPC
// gathered from the code's lines is stored with it.
store::RowChange track_put(const std::string& isrc, const FoundCode& code) {
  json upcs = json::array();
  for (const std::string& upc : code.upcs) upcs.push_back(upc);
  store::Groups groups;
  groups.emplace("identity", json{{"title", code.title.value_or(isrc)}, {"artist", optional_text_json(code.artist)}});
  groups.emplace("codes", json{{"isrc", isrc}, {"upcs", std::move(upcs)}});
  return store::RowChange::put("track", track_id_of_isrc(isrc), std::move(groups));
}

}  // namespace

// Any failure ends the computation with no partial figures, since totals that silently left out a
// report would look complete. The track index and the rates are loaded once and used for all
// reports.
std::expected<CatalogueFigures, PeriodsError> catalogue_figures(store::WorkspaceDb& db, const store::BlobStore& blobs) {
  auto index = lines::load_track_index(db);
  if (!index) return std::unexpected(PeriodsError::from_store(std::move(index.error())));
  auto reports = statement_run::reports_in_force(db);
  if (!reports) return std::unexpected(PeriodsError::from_store(std::move(reports.error())));
  auto currency = periods::label_currency(db);
  if (!currency) return std::unexpected(std::move(currency.error()));
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  auto rates = statement_run::LabelRates::load(db, *history, *currency);
  if (!rates) return std::unexpected(std::move(rates.error()));
  CatalogueFigures figures;
  // Each report's line totals, not its lines: those of one ISRC, codes, title, artist, currency
  // and month are matched alike and add alike.
  for (const statement_run::ReportInForce& report : *reports) {
    // A report in force without its import record has no lines to load, so it counts as unreadable
    // and is not skipped.
    if (!report.import) return std::unexpected(PeriodsError::unreadable_row(report.id, "report"));
    auto totals = lines::load_line_totals(blobs, *report.import);
    if (!totals) return std::unexpected(report_failure(totals.error(), report.id));
    const auto distributor = report.import->find("distributor");
    // A missing or non-text distributor is passed to the matcher as empty text.
    const std::string_view distributor_text =
        distributor != report.import->end() && distributor->is_string() ? distributor->get_ref<const std::string&>()
                                                                        : std::string_view();
    const lines::MatchedLines matched = lines::match_report_lines(report.id, distributor_text, totals->lines, *index);
    for (std::size_t i = 0; i < matched.size(); ++i) {
      // The match at position i is paired with the row count at the same position, so the matcher
      // has to keep the order of the totals it was given.
      if (!add_line(figures, matched.lines()[i], totals->rows[i], matched.matches()[i], *rates)) {
        return std::unexpected(PeriodsError::unreadable_row(report.id, "report"));
      }
    }
  }
  // Must run once, after the last report. Rounding the sum and not each line keeps small amounts:
  // two converted parts of 0.004 make 0.008, which becomes 0.01, where each alone would round to
  // 0.00. The rounded figure is also the one shown as "converted", so it agrees with what was
  // added to the net.
  for (auto& [track, totals] : figures.tracks) {
    for (auto& [code, foreign] : totals.foreign) {
      foreign.converted = foreign.converted.round(2);
      if (!add_to(totals.net, foreign.converted)) return std::unexpected(PeriodsError::unreadable_row(code, "fx_rate"));
    }
  }
  return figures;
}

// Only deals that list their tracks count; a deal with another kind of scope puts no track under
// contract here. When several deals list a track, the last in the given order wins: listed by a
// deal of A and then one of B, it maps to B. Tracks in no list are absent from the result.
std::map<std::string, std::string> tracks_under_contract(std::span<const terms::Deal> deals,
                                                         std::span<const std::string> track_ids) {
  std::map<std::string, std::string> accounts;
  for (const terms::Deal& deal : deals) {
    const auto* listed = std::get_if<terms::TracksScope>(&deal.scope);
    if (listed == nullptr) continue;
    for (const std::string& track : track_ids) {
      if (std::ranges::find(listed->tracks, track) != listed->tracks.end()) accounts[track] = deal.account;
    }
  }
  return accounts;
}

// An account with no identity object, or whose kind is missing or not text, counts as an ordinary
// account.
std::expected<bool, store::StoreError> is_points_account(store::WorkspaceDb& db, std::string_view account) {
  auto identity = periods::load_identity(db, "account", account);
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (!identity->is_object()) return false;
  const auto kind = identity->find("kind");
  return kind != identity->end() && kind->is_string() && kind->get_ref<const std::string&>() == "points";
}

// Keeps the order of the loaded deals, on which tracks_under_contract depends when several list
// one track.
std::expected<std::vector<terms::Deal>, PeriodsError> non_points_deal_versions(store::WorkspaceDb& db) {
  auto deals = periods::load_deal_versions(db);
  if (!deals) return std::unexpected(std::move(deals.error()));
  std::vector<terms::Deal> kept;
  for (terms::Deal& deal : *deals) {
    auto points = is_points_account(db, deal.account);
    if (!points) return std::unexpected(PeriodsError::from_store(std::move(points.error())));
    if (!*points) kept.push_back(std::move(deal));
  }
  return kept;
}

// At most two decimals, without trailing zeros: 12.50 gives "12.5" and 12.00 gives "12".
std::string quantity_text(const base::Decimal& quantity) {
  std::string text = quantity.round(2).to_string();
  // Whole numbers leave here, because the trimming below would turn "100" into "1".
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// Lists the stored track rows, so figures matched to a track that has no row are not shown. Points
// accounts are left out of the deals, so a track listed only by one of them shows no contract.
std::expected<json, PeriodsError> catalogue_view(store::WorkspaceDb& db, const store::BlobStore& blobs) {
  auto figures = catalogue_figures(db, blobs);
  if (!figures) return std::unexpected(std::move(figures.error()));
  auto ids = store::list_row_ids(db, "track");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  auto deals = non_points_deal_versions(db);
  if (!deals) return std::unexpected(std::move(deals.error()));
  const auto accounts = tracks_under_contract(*deals, *ids);
  auto currency = periods::label_currency(db);
  if (!currency) return std::unexpected(std::move(currency.error()));

  json tracks = json::array();
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "track", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    // An id whose row does not come back is passed over without failing the view.
    if (!*row) continue;
    auto track = track_json(db, id, (*row)->groups, *figures, accounts, *currency);
    if (!track) return std::unexpected(std::move(track.error()));
    tracks.push_back(std::move(*track));
  }
  json found = json::array();
  for (const auto& [isrc, code] : figures->found) found.push_back(found_json(isrc, code));
  return json{{"tracks", std::move(tracks)}, {"found", std::move(found)}, {"no_code", figures->no_code}};
}

// The id depends on the ISRC text alone, so the same code gets the same id each time. Changing the
// prefix or the "track/v1" tag would give known codes new ids.
std::string track_id_of_isrc(std::string_view isrc) {
  return base::record_id("t-", base::canonical_text({"track/v1", isrc}));
}

std::expected<std::uint64_t, PeriodsError> add_tracks(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                      const periods::Authoring& authoring,
                                                      std::span<const std::string> isrcs) {
  // A code the catalogue already holds is never found: every line that carries it (album lines
  // carry none) matches its track. Asked only for such codes, nothing is read but the catalogue.
  auto index = lines::load_track_index(db);
  if (!index) return std::unexpected(PeriodsError::from_store(std::move(index.error())));
  if (std::ranges::all_of(isrcs, [&](const std::string& isrc) { return index->track_by_isrc(isrc) != nullptr; })) {
    return 0;
  }
  auto figures = catalogue_figures(db, blobs);
  if (!figures) return std::unexpected(std::move(figures.error()));
  // Holds views into the caller's `isrcs`, which outlive it.
  std::set<std::string_view> written;
  std::vector<store::RowChange> changes;
  for (const std::string& isrc : isrcs) {
    const auto code = figures->found.find(isrc);
    // Codes that no unmatched line carries are passed over, and a code asked for twice is written
    // once. The returned count is therefore the number of tracks written and can be below the
    // number asked for.
    if (code == figures->found.end() || !written.insert(isrc).second) continue;
    changes.push_back(track_put(isrc, code->second));
  }
  if (changes.empty()) return 0;
  // All new tracks go in one commit; with nothing to write, no commit is made.
  auto committed = periods::commit_authored(db, authoring, "catalogue.add_tracks", changes);
  if (!committed) return std::unexpected(std::move(committed.error()));
  return changes.size();
}

std::string_view name_of(RemovalProblem problem) {
  switch (problem) {
    case RemovalProblem::not_found: return "not_found";
    case RemovalProblem::already_issued: return "already_issued";
    case RemovalProblem::under_contract: return "under_contract";
  }
  return "not_found";
}

// An empty optional means the track was removed. Each refusal or failure before the commit returns
// with the transaction uncommitted, so nothing is written.
std::expected<std::optional<RemovalProblem>, PeriodsError> remove_track(store::WorkspaceDb& db,
                                                                        const periods::Authoring& authoring,
                                                                        std::string_view track_id) {
  // Checked under the write lock: a contract taking the track at the same time is seen here.
  auto transaction = periods::begin_guarded_write(db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto row = store::read_row(db, "track", track_id);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  if (!*row) return RemovalProblem::not_found;
  // All deals are read here, those of points accounts included, so a track can be refused as under
  // contract although catalogue_view shows none for it.
  auto deals = periods::load_deal_versions(db);
  if (!deals) return std::unexpected(std::move(deals.error()));
  const std::string id(track_id);
  if (!tracks_under_contract(*deals, std::span(&id, 1)).empty()) return RemovalProblem::under_contract;
  const store::RowChange change = store::RowChange::remove("track", id);
  // The transaction that covered the checks is handed to the commit, so the removal is written
  // under the same lock they were made under.
  auto committed = periods::commit_authored_in(std::move(*transaction), authoring, "track.remove", std::span(&change, 1));
  if (!committed) return std::unexpected(std::move(committed.error()));
  return std::nullopt;
}

}  // namespace tallyhand::desk
