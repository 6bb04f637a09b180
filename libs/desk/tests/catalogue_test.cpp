/*
 * Checks how imported report lines, remembered line decisions, exchange rates and deals turn into
 * the figures and JSON the catalogue shows, and how tracks are added and removed. Each database
 * test writes its rows through the fixture's helpers, then calls the service under test on the
 * same database and blob store. A report row holds only the id of its lines' blob, so the blob has
 * to be stored before the row is committed. Writes are judged twice: by the rows they leave, and
 * by the count of authored actions, which must not move when a call is refused or has nothing to
 * do.
 */
#include "desk/catalogue.hpp"

#include <filesystem>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/record_id.hpp"
#include "crypto/key.hpp"
#include "desk/lines_scope.hpp"
#include "desk/tests/desk_test_support.hpp"
#include "desk/track_entry.hpp"
#include "lines/line_totals.hpp"
#include "lines/lines_cache.hpp"
#include "lines/report_lines.hpp"
#include "lines/track_alias.hpp"
#include "reports/line_keys.hpp"
#include "royalty/album.hpp"
#include "reports/tests/line_texts.hpp"

namespace tallyhand::desk {
namespace {

using reports::testing::optional_text;
using reports::testing::text;

using json = nlohmann::json;
using reports::Line;

// Dereferences the parse result unchecked, so the text given has to be a valid decimal literal.
base::Decimal dec(const char* text) { return *base::Decimal::parse(text); }

// Builds a euro line of March 2026 in row 2 and leaves product, UPC, title and artist at their
// defaults. Tests that need several distinct rows or another month overwrite those fields
// afterwards.
Line line(std::optional<std::string> isrc, const char* quantity, const char* net) {
  Line made;
  made.row_no = 2;
  made.sale_month = {2026, 3};
  made.isrc = optional_text(isrc);
  made.quantity = dec(quantity);
  made.net = dec(net);
  made.currency = text("EUR");
  return made;
}

// An album-level line has no ISRC, only a UPC, so it reaches tracks through a remembered decision,
// as in the split between three tracks below.
Line release(std::string upc, const char* net) {
  Line made = line(std::nullopt, "1", net);
  made.product = reports::ProductLevel::release;
  made.upc = text(std::move(upc));
  return made;
}

// Passing nullopt for the tracks leaves the deal's scope at its default, which the tests below use
// as a deal over the whole catalogue. A list, even an empty one, sets an explicit track scope.
terms::Deal deal_of(std::string id, std::string account, std::optional<std::vector<std::string>> tracks) {
  terms::Deal deal;
  deal.id = std::move(id);
  deal.version = 1;
  deal.account = std::move(account);
  if (tracks) deal.scope = terms::TracksScope{std::move(*tracks)};
  return deal;
}

// Adds a blob store to the workspace database, because catalogue figures need both: the rows come
// from the database and the report lines from blobs.
class CatalogueTest : public testing::DeskDbTest {
 protected:
  // The base runs first because the blob directory sits under dir_, next to the database the base
  // creates there. The store has its own test key, 8, where the database uses 5.
  void SetUp() override {
    DeskDbTest::SetUp();
    auto opened = store::open_blob_store(dir_ / "blobs", crypto::SymmetricKey::copy_of(store::testing::test_key(8)));
    ASSERT_TRUE(opened) << opened.error().message();
    blobs_.emplace(std::move(*opened));
  }
  // Releases in the reverse order of SetUp, so the blob store is closed before the database and
  // before the temporary directory's own teardown.
  void TearDown() override {
    blobs_.reset();
    DeskDbTest::TearDown();
  }
  const store::BlobStore& blobs() { return *blobs_; }

  // Keeps a report with its lines alone and no totals blob, so the figures have to come from
  // reading the lines. The distributor must match the one given to remember(), since an alias is
  // filed under distributor and line key.
  void import_lines(const std::string& id, const std::vector<Line>& lines, const std::string& distributor = "Azur") {
    auto blob = lines::store_lines(blobs(), lines);
    ASSERT_TRUE(blob) << blob.error().message();
    put_frozen("report", id, "import", json{{"lines_blob", *blob}, {"distributor", distributor}, {"rows", lines.size()}});
  }

  // A report imported as the import keeps one now, with its line totals; the lines' blob id.
  std::string import_with_totals(const std::string& id, const std::vector<Line>& lines) {
    // EXPECT is used here rather than ASSERT because a fatal assertion returns without a value,
    // which a function returning a string cannot do.
    auto blob = lines::store_lines(blobs(), lines);
    EXPECT_TRUE(blob) << blob.error().message();
    const auto totals = lines::fold_line_totals(lines);
    EXPECT_TRUE(totals.has_value());
    const std::string text = lines::write_line_totals(*totals).value();
    // The span only borrows the bytes of the local string, which therefore has to outlive the
    // call.
    auto kept = store::put_blob(blobs(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(kept);
    put_frozen("report", id, "import",
               json{{"lines_blob", *blob}, {"line_totals_blob", *kept}, {"distributor", "Azur"}, {"rows", lines.size()}});
    return *blob;
  }

  // Adds a "removed" event for the report and leaves its frozen row as it is. The totals test uses
  // this to take one report out of the figures before importing the same lines again.
  void retire(const std::string& id) {
    commit({store::RowChange::event("lifecycle_event", "report:" + id, "removed", json::object())});
  }

  // Writes both groups in one commit. put() takes a single group, which is how a test makes a
  // track with no identity at all.
  void put_track(const std::string& id, const json& identity, const json& codes) {
    commit({store::RowChange::put("track", id, {{"identity", identity}, {"codes", codes}})});
  }

  // Stores the decision under the line's identity key and not under a report, so it can be written
  // before the report is imported, as the tests below do.
  void remember(const Line& line, const periods::LineDecision& decision, const std::string& distributor = "Azur") {
    const std::string key = reports::line_identity_key(line);
    put("track_alias", lines::track_alias_id(distributor, key, std::nullopt), "target",
        lines::build_track_alias(distributor, key, decision, std::nullopt, {}, nullptr));
  }

  // The row id is separate from the deal's id: two rows may carry versions 1 and 2 of the same
  // deal, and the version is read from the terms themselves.
  void put_deal_version(const std::string& row, const terms::Deal& deal) {
    put_frozen("deal_version", row, "terms", terms::deal_terms_to_json(deal, "EUR").at("terms"));
  }

  // A failed call is reported and then replaced by empty figures, so the test goes on to its own
  // assertions instead of dereferencing an error.
  CatalogueFigures figures() {
    auto made = catalogue_figures(db(), blobs());
    EXPECT_TRUE(made) << made.error().message();
    return made.value_or(CatalogueFigures{});
  }

  json view() {
    auto made = catalogue_view(db(), blobs());
    EXPECT_TRUE(made) << made.error().message();
    return made.value_or(json());
  }

 private:
  // Optional because the store can only be opened once SetUp has a directory for it, and has to be
  // closed before that directory goes.
  std::optional<store::BlobStore> blobs_;
};

// Covers malformed and absent fields as well as zero totals. A title that is not text, here 5, is
// passed through unchanged, while an ISRC that is not text, here 7, becomes an empty string. The
// third track has no identity group, so its title and artist are null.
TEST_F(CatalogueTest, AViewWithoutReportsShowsEveryTrackAtZero) {
  put_track("t-1", json{{"title", "Nuit"}, {"artist", "Zoé"}}, json{{"isrc", "FRZ032600001"}, {"upcs", json::array()}});
  put_track("t-2", json{{"title", 5}}, json{{"isrc", 7}});
  put("track", "t-3", "codes", json{{"upcs", json::array()}});
  EXPECT_EQ(view(), json::parse(R"({"found":[],"no_code":0,"tracks":[
      {"account":null,"artist":"Zoé","contract":null,"id":"t-1","isrc":"FRZ032600001","quantity":"0","receipts":0,"currency":"EUR","foreign":[],"title":"Nuit"},
      {"account":null,"artist":null,"contract":null,"id":"t-2","isrc":"","quantity":"0","receipts":0,"currency":"EUR","foreign":[],"title":5},
      {"account":null,"artist":null,"contract":null,"id":"t-3","isrc":"","quantity":"0","receipts":0,"currency":"EUR","foreign":[],"title":null}]})"));
}

TEST_F(CatalogueTest, SumsTheLinesOfEveryVerdict) {
  put_track("t-a", json{{"title", "A"}}, json{{"isrc", "FRZ000000001"}});
  put_track("t-b", json{{"title", "B"}}, json{{"isrc", "FRZ000000002"}});
  put_track("t-c", json{{"title", "C"}}, json{{"isrc", "FRZ000000003"}});
  // The decision names the tracks as c, a, b on purpose: the order given must not decide which
  // track gets which share.
  const Line album = release("3760000000001", "10.00");
  Line left_out = line("FRZ000000099", "1", "5");
  remember(album, periods::LineDecision::to_tracks({"t-c", "t-a", "t-b"}));
  remember(left_out, periods::LineDecision::leave_out());
  // Two rows share an unknown ISRC but differ in the rest. The first row alone gives title X and
  // no artist, although the second has one; the UPCs of both are gathered into a sorted set.
  Line found_first = line("FRZ000000050", "1", "1");
  found_first.upc = text("B");
  found_first.track_title = text("X");
  Line found_second = line("FRZ000000050", "1", "1");
  found_second.upc = text("A");
  found_second.track_title = text("Y");
  found_second.track_artist = text("Artist");
  // The unmatched release and the last line both lack an ISRC, yet no_code is expected to be 1,
  // not 2. The left-out line's unknown ISRC must not appear among the found codes either.
  import_lines("r-1", {line("FRZ000000001", "12.5", "12.345"), album, left_out, release("0000000000000", "3"),
                       found_first, found_second, line(std::nullopt, "1", "4")});
  import_lines("r-2", {line("FRZ000000001", "0.125", "0.01")});

  const CatalogueFigures made = figures();
  // Computes the expected shares with the same split the figures are meant to use. The assertions
  // read shares[1] as t-b and shares[2] as t-c, so the result is taken to be in track id order.
  const auto shares = *royalty::split_album_line(album.net, album.quantity, album.row_no,
                                                 std::vector<std::string>{"t-c", "t-a", "t-b"});
  ASSERT_EQ(shares.size(), 3u);
  // Track t-a is paid from both reports, 12.345 + 0.01 = 12.355, plus its album share. The sum
  // stays exact here; cents appear only in the view.
  base::Decimal a_net = *dec("12.345").add(dec("0.01"));
  for (const auto& share : shares) {
    if (share.track == "t-a") a_net = *a_net.add(share.net);
  }
  EXPECT_EQ(made.tracks.at("t-a").net, a_net);
  EXPECT_EQ(made.tracks.at("t-b").net, shares[1].net);
  EXPECT_EQ(made.tracks.at("t-c").net, shares[2].net);
  EXPECT_EQ(made.tracks.size(), 3u);
  EXPECT_EQ(made.no_code, 1u);
  ASSERT_EQ(made.found.size(), 1u);
  const FoundCode& code = made.found.at("FRZ000000050");
  EXPECT_EQ(code.title, "X");
  EXPECT_EQ(code.artist, std::nullopt);
  EXPECT_EQ(code.upcs, (std::set<std::string>{"A", "B"}));
  EXPECT_EQ(code.rows, 2u);

  const json shown = view();
  EXPECT_EQ(shown["no_code"], 1);
  EXPECT_EQ(shown["found"], json::parse(R"([{"artist":null,"isrc":"FRZ000000050","rows":2,"title":"X"}])"));
  EXPECT_EQ(shown["tracks"][0]["id"], "t-a");
  EXPECT_EQ(shown["tracks"][0]["quantity"], quantity_text(made.tracks.at("t-a").quantity));
  // Rounding the whole sum once is what the view must match; rounding each line first could differ
  // by a cent.
  EXPECT_EQ(shown["tracks"][0]["receipts"], *a_net.to_cents());
}

TEST_F(CatalogueTest, RoundsReceiptsToEvenCents) {
  put_track("t-1", json{{"title", "A"}}, json{{"isrc", "FRZ000000001"}});
  put_track("t-2", json{{"title", "B"}}, json{{"isrc", "FRZ000000002"}});
  // Both amounts fall exactly halfway between cents: 1234.5 goes down to 1234 and 1235.5 goes up
  // to 1236. Rounding half up would give 1235 for the first, and truncating would give 1235 for
  // the second.
  import_lines("r-1", {line("FRZ000000001", "1", "12.345"), line("FRZ000000002", "1", "12.355")});
  const json shown = view();
  EXPECT_EQ(shown["tracks"][0]["receipts"], 1234);
  EXPECT_EQ(shown["tracks"][1]["receipts"], 1236);
}

// A track's receipts are in the label's currency: dollars are converted at the rate entered for
// their month, never added to the euros as they are; dollars of a month without a rate are
// shown in dollars and left out of the total.
TEST_F(CatalogueTest, ReceiptsInAnotherCurrencyAreConvertedOrKeptApart) {
  put_track("t-1", json{{"title", "Comin'"}}, json{{"isrc", "FRZ000000001"}});
  Line dollars = line("FRZ000000001", "10", "100.00");
  dollars.currency = text("USD");
  Line unrated = dollars;
  unrated.row_no = 3;
  // September lies past the rate's last month, June 2026, so this line finds no rate while the
  // March one does.
  unrated.sale_month = {2026, 9};
  unrated.net = dec("62.39");
  import_lines("r-eur", {line("FRZ000000001", "5", "10.00")});
  import_lines("r-usd", {dollars, unrated});
  put("fx_rate", "fx-2026-01-USD", "rate",
      json{{"currency", "USD"}, {"rate", "0.9025"}, {"period_from", "2026-01"}, {"period_to", "2026-06"},
           {"to", "EUR"}});
  const json track = view()["tracks"][0];
  EXPECT_EQ(track["receipts"], 10025);  // 10.00 € and 100 $ at 0.9025 (90.25 €)
  EXPECT_EQ(track["currency"], "EUR");
  EXPECT_EQ(track["foreign"], json::parse(R"([{"currency":"USD","convertedFrom":10000,"converted":9025,
                                               "unconverted":6239}])"));
  // Units are counted whatever the currency: 5 + 10 + 10, including the 10 of the line whose money
  // could not be converted.
  EXPECT_EQ(track["quantity"], "25");
}

TEST(QuantityText, RoundsToTwoPlacesAndDropsTrailingZeros) {
  // The halves tell half-even from half-up: 0.125 gives 0.12, not 0.13. A small negative that
  // rounds to zero loses its sign, and only zeros after the decimal point are dropped, so 120000
  // stays whole.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"12.5", "12.5"}, {"7.00", "7"}, {"0.125", "0.12"}, {"0.135", "0.14"}, {"0", "0"},
      {"-3.50", "-3.5"}, {"-0.001", "0"}, {"120000", "120000"}, {"1.5e2", "150"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(quantity_text(dec(value)), text) << value;
}

TEST_F(CatalogueTest, ShowsTheAccountOfTheLastNonPointsDealListingATrack) {
  for (const char* id : {"t-1", "t-2", "t-3", "t-4"}) put_track(id, json{{"title", id}}, json::object());
  // This account has no kind and still counts as a non-points one. The next has a kind but no
  // name.
  put("account", "acc-a", "identity", json{{"name", "Zoé & Co"}});
  put("account", "acc-b", "identity", json{{"kind", "royalty"}});
  put("account", "acc-p", "identity", json{{"name", "Points"}, {"kind", "points"}});
  put_deal_version("dv-1", deal_of("d-1", "acc-a", std::vector<std::string>{"t-1", "t-2"}));
  // t-2 is now listed by two deals, and the later one, d-2, must win; t-1 stays with d-1.
  put_deal_version("dv-2", deal_of("d-2", "acc-b", std::vector<std::string>{"t-2"}));
  put_deal_version("dv-3", deal_of("d-3", "acc-p", std::vector<std::string>{"t-3"}));
  put_deal_version("dv-4", deal_of("d-4", "acc-a", std::nullopt));
  const json tracks = view()["tracks"];
  EXPECT_EQ(tracks[0]["account"], "acc-a");
  EXPECT_EQ(tracks[0]["contract"], "Zoé & Co");
  EXPECT_EQ(tracks[1]["account"], "acc-b");
  EXPECT_EQ(tracks[1]["contract"], "acc-b");  // an account without a name shows its id
  EXPECT_EQ(tracks[2]["account"], nullptr);   // only a points account's deal lists it
  EXPECT_EQ(tracks[3]["contract"], nullptr);  // only a whole-catalogue deal covers it
}

TEST_F(CatalogueTest, AddsOneTrackPerFoundIsrcAndCountsTheRowsWritten) {
  put_track("t-known", json{{"title", "Known"}}, json{{"isrc", "FRZ000000001"}});
  Line titled = line("FRZ000000050", "1", "1");
  titled.track_title = text("Nuit");
  titled.track_artist = text("Zoé");
  titled.upc = text("B");
  Line second = line("FRZ000000050", "1", "1");
  second.upc = text("A");
  import_lines("r-1", {line("FRZ000000001", "1", "1"), titled, second, line("FRZ000000060", "1", "1")});

  const std::size_t before = actions();
  // One code the catalogue already holds, then a lower-case form, a trailing space and an unknown
  // code. Found codes are matched exactly, without the tidying a hand-typed ISRC gets in
  // add_track.
  const std::vector<std::string> none{"FRZ000000001", "frz000000050", "FRZ000000050 ", "NOPE"};
  EXPECT_EQ(add_tracks(db(), blobs(), authoring(), none), 0u);
  EXPECT_EQ(add_tracks(db(), blobs(), authoring(), {}), 0u);
  // Having nothing to add must not leave an empty action behind.
  EXPECT_EQ(actions(), before);

  // Four codes for two new tracks: one is repeated and one is already held. The count returned is
  // that of rows written, and both rows go into a single action.
  const std::vector<std::string> isrcs{"FRZ000000050", "FRZ000000060", "FRZ000000050", "FRZ000000001"};
  auto added = add_tracks(db(), blobs(), authoring(), isrcs);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, 2u);
  EXPECT_EQ(actions(), before + 1);

  const std::string id = track_id_of_isrc("FRZ000000050");
  // The id is a hash of a fixed prefix and the ISRC, so the same ISRC names the same row wherever
  // it is added. Changing the prefix would change the ids of tracks added from then on.
  EXPECT_EQ(id, "t-" + base::short_hash_id("track/v1\nFRZ000000050"));
  const auto row = read("track", id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->groups.at("identity"), (json{{"title", "Nuit"}, {"artist", "Zoé"}}));
  EXPECT_EQ(row->groups.at("codes"), (json{{"isrc", "FRZ000000050"}, {"upcs", {"A", "B"}}}));
  // The line for this code has no title, so the ISRC stands in as the title and the artist is
  // null.
  EXPECT_EQ(read("track", track_id_of_isrc("FRZ000000060"))->groups.at("identity"),
            (json{{"title", "FRZ000000060"}, {"artist", nullptr}}));
  // The lines now match the new tracks, so nothing is found any more.
  EXPECT_TRUE(view()["found"].empty());
}

// Lines of many ISRCs, codes, titles, artists, months and currencies, with album lines, a line
// left out and lines of codes no track holds.
std::vector<Line> varied_lines() {
  std::vector<Line> lines;
  // The different moduli mix the fields in many combinations while keeping the data the same on
  // each run.
  for (int i = 0; i < 300; ++i) {
    Line made = line(fmt::format("FRZ0000000{:02}", i % 13), "1", "0");
    made.row_no = static_cast<std::uint32_t>(i + 2);
    made.quantity = base::Decimal::from_cents(100 + 25 * (i % 7));
    // Nets run from -4.00 up to 26.00, so refunds are included; for i = 1, 7919 % 3001 = 1917,
    // less 400, gives 15.17.
    made.net = base::Decimal::from_cents((i * 7919) % 3001 - 400);
    made.sale_month = {2026, static_cast<std::uint8_t>(1 + i % 4)};
    if (i % 5 == 0) made.upc = text(fmt::format("UPC{}", i % 3));
    if (i % 3 == 0) made.track_title = text(fmt::format("Title {}", i % 2));
    if (i % 11 == 0) made.track_artist = text("Zoé");
    if (i % 9 == 0) made.currency = text("USD");
    if (i % 17 == 0) {
      // Replaces the whole line, dropping the fields set above: it is again a euro line of March
      // 2026 with quantity 1. The row number has to be set again, because release() puts every
      // line in row 2.
      made = release(fmt::format("37600000000{:02}", i % 4), "3.30");
      made.row_no = static_cast<std::uint32_t>(i + 2);
    }
    // Comes last so that it also applies to a line just replaced; these are the lines that can end
    // up counted without a code.
    if (i % 23 == 0) made.isrc = std::nullopt;
    lines.push_back(made);
  }
  return lines;
}

// The kept totals give the figures the lines give, with no line read: the lines' blob is gone.
TEST_F(CatalogueTest, TheKeptTotalsGiveTheFiguresOfTheLinesWithoutReadingThem) {
  for (int t = 0; t < 6; ++t) {
    put_track(fmt::format("t-{}", t), json{{"title", fmt::format("T{}", t)}},
              json{{"isrc", fmt::format("FRZ0000000{:02}", t)}, {"upcs", json::array()}});
  }
  put_track("t-upc", json{{"title", "Title 1"}}, json{{"upcs", {"UPC1"}}});
  put("fx_rate", "fx-2026-01-USD", "rate",
      json{{"currency", "USD"}, {"rate", "0.9025"}, {"period_from", "2026-01"}, {"period_to", "2026-06"}, {"to", "EUR"}});
  const std::vector<Line> lines = varied_lines();
  remember(lines[17], periods::LineDecision::to_tracks({"t-1", "t-2", "t-3"}));
  remember(lines[34], periods::LineDecision::leave_out());
  remember(lines[7], periods::LineDecision::leave_out());
  import_lines("r-1", lines);
  const json from_lines = view();
  // Guards the comparison below: if no code were found and no line lacked one, equal views would
  // say little about the kept totals.
  ASSERT_FALSE(from_lines["found"].empty());
  ASSERT_GT(from_lines["no_code"], 0);

  // The first report has to go before the same lines are imported again, or they would count twice
  // and its lines would still have to be read.
  retire("r-1");
  const std::string blob = import_with_totals("r-2", lines);
  // remove() returns false when there was no file, so this also proves the lines had been stored
  // where the test looks.
  ASSERT_TRUE(std::filesystem::remove(store::blob_path(blobs(), blob)));
  // The cache belongs to the process and the view above may have filled it. Without clearing it,
  // lines could be served from memory and the missing blob would go unnoticed.
  lines::LinesCache::process().clear();
  EXPECT_EQ(view(), from_lines);
  // And the tracks it may add come from them too.
  auto added = add_tracks(db(), blobs(), authoring(), std::vector<std::string>{"FRZ000000012"});
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, 1u);
}

// Adding a track the catalogue already holds reads no report: with a report's lines missing, it
// still answers that nothing was added.
TEST_F(CatalogueTest, AddingATrackTheCatalogueHoldsReadsNoLine) {
  put_track("t-known", json{{"title", "Known"}}, json{{"isrc", "FRZ000000001"}});
  const std::vector<Line> lines{line("FRZ000000001", "1", "1"), line("FRZ000000050", "1", "1")};
  auto blob = lines::store_lines(blobs(), lines);
  ASSERT_TRUE(blob);
  // Written without import_lines() because the test needs the blob's id to delete the file, and
  // without a totals blob, so nothing can replace the lines.
  put_frozen("report", "r-1", "import", json{{"lines_blob", *blob}, {"distributor", "Azur"}, {"rows", 2}});
  ASSERT_TRUE(std::filesystem::remove(store::blob_path(blobs(), *blob)));
  lines::LinesCache::process().clear();
  const std::size_t before = actions();
  auto added = add_tracks(db(), blobs(), authoring(), std::vector<std::string>{"FRZ000000001"});
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, 0u);
  EXPECT_EQ(actions(), before);
  // A code it lacks needs the lines, which are not there.
  EXPECT_FALSE(add_tracks(db(), blobs(), authoring(), std::vector<std::string>{"FRZ000000050"}).has_value());
}

TEST_F(CatalogueTest, RemovesATrackNoLatestDealVersionLists) {
  for (const char* id : {"t-1", "t-2", "t-3", "t-4"}) put_track(id, json{{"title", id}}, json::object());
  put("account", "acc-p", "identity", json{{"kind", "points"}});
  terms::Deal first = deal_of("d-1", "acc-a", std::vector<std::string>{"t-1", "t-4"});
  put_deal_version("dv-1", first);
  // The same deal id with version 2, in its own row, narrows the scope to t-1. Both rows remain,
  // so the removal has to look at the latest version and not at every row.
  first.version = 2;
  first.scope = terms::TracksScope{{"t-1"}};
  put_deal_version("dv-2", first);
  put_deal_version("dv-3", deal_of("d-2", "acc-p", std::vector<std::string>{"t-2"}));
  put_deal_version("dv-4", deal_of("d-3", "acc-a", std::nullopt));

  using Outcome = std::optional<RemovalProblem>;
  const auto removing = [&](const char* id) {
    auto outcome = remove_track(db(), authoring(), id);
    EXPECT_TRUE(outcome) << outcome.error().message();
    // On an error the fallback is a problem no assertion below expects, so a failed call cannot
    // pass for a removal, which is the empty outcome.
    return outcome.value_or(Outcome(RemovalProblem::already_issued));
  };
  const std::size_t before = actions();
  EXPECT_EQ(removing("t-never"), Outcome(RemovalProblem::not_found));
  EXPECT_EQ(removing("t-1"), Outcome(RemovalProblem::under_contract));
  EXPECT_EQ(removing("t-2"), Outcome(RemovalProblem::under_contract));  // a points account's deal
  EXPECT_EQ(actions(), before);
  EXPECT_EQ(removing("t-4"), Outcome());  // only an earlier version listed it
  EXPECT_EQ(removing("t-3"), Outcome());  // only a whole-catalogue deal covers it
  EXPECT_EQ(actions(), before + 2);
  // Removal marks the row deleted and keeps it readable.
  EXPECT_TRUE(read("track", "t-4")->deleted);
  EXPECT_EQ(name_of(RemovalProblem::under_contract), "under_contract");
}

// A track added by hand from a group without an ISRC, tied to it in the same action; its UPC is
// the one the group's line carries. The same recording added again names the same row and keeps
// it; a typed ISRC takes the form the lines carry. A tie the line decisions refuse writes nothing,
// not even the track.
TEST_F(CatalogueTest, AddsATrackByHandAndTiesTheGroupInOneAction) {
  Line untitled = line(std::nullopt, "3", "1.50");
  untitled.track_title = text("Brume");
  untitled.track_artist = text("Zoé");
  untitled.upc = text("3760000000009");
  import_lines("r-1", {untitled, line("FRZ000000007", "1", "2.00")});
  // Each call loads the scope from the database anew, so a later add_track sees the ties an
  // earlier one committed.
  const lines::ScopeLoader scope = [this] { return load_lines_scope(db(), blobs()); };
  // The group is named by distributor and line identity key; "Azur" is the default distributor
  // import_lines() used just above.
  const lines::GroupRef group{"Azur", reports::line_identity_key(untitled)};

  const AddTrackRequest brume{{"Brume (Radio Edit)", "Zoé", std::nullopt}, {group}, true};
  auto added = add_track(db(), authoring(), brume, scope);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_TRUE(added->written);
  // Without an ISRC the id comes from title and artist once case, accents and brackets are evened
  // out. The row itself keeps the spelling typed.
  EXPECT_EQ(added->id, track_id_of(NewTrack{"brume radio edit", "ZOE", std::nullopt})) << "normalised title and artist";
  EXPECT_EQ(added->tied.lines, 1u);
  const auto row = store::read_row(db(), "track", added->id).value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->groups.at("identity"), json::parse(R"j({"artist":"Zoé","title":"Brume (Radio Edit)"})j"));
  EXPECT_EQ(row->groups.at("codes"), json::parse(R"({"isrc":"","upcs":["3760000000009"]})"));
  const json tracks = view()["tracks"];
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]["quantity"], "3") << "the group's line is the track's";

  auto again = add_track(db(), authoring(), {{"Brume (radio edit)", "Zoé", std::nullopt}, {}, false}, scope);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->written);
  EXPECT_EQ(again->id, added->id);
  // The stored title still has its capitals, so adding the recording again did not overwrite it
  // with the new spelling.
  EXPECT_EQ(store::read_row(db(), "track", added->id).value()->groups.at("identity")["title"], "Brume (Radio Edit)");

  // A new title with a group that is no longer free: the tie fails and takes the track with it,
  // which the missing row below confirms.
  auto refused = add_track(db(), authoring(), {{"Autre", std::nullopt, std::nullopt}, {group}, false}, scope);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().refusal(), lines::LinesRefusal::not_found) << "the group is tied already";
  EXPECT_FALSE(store::read_row(db(), "track", track_id_of(NewTrack{"Autre", std::nullopt, std::nullopt})).value());

  // Hyphens and the trailing space are dropped and letters raised, so this becomes FRZ000000007
  // and gets the id add_tracks would give it. The empty artist is stored as null.
  auto typed = add_track(db(), authoring(), {{"Sept", "", std::string("fr-z00-00-00007 ")}, {}, false}, scope);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->id, track_id_of_isrc("FRZ000000007"));
  EXPECT_EQ(store::read_row(db(), "track", typed->id).value()->groups.at("identity"), json::parse(R"({"artist":null,"title":"Sept"})"));
  EXPECT_EQ(view()["found"], json::array()) << "the typed ISRC is the one the line carries";
}

}  // namespace
}  // namespace tallyhand::desk
