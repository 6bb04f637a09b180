/*
 * Tests the JSON text form of report lines, written by write_lines and read by read_line, and the
 * storing and loading of lines as blobs. Two constants hold the exact text of a fully set line and
 * of a bare one, so a change of member order, escaping or number form fails here. bare_with edits
 * one member of the bare text to build accepted and refused inputs for the reader. The
 * ReportLinesTest cases use a database and a blob store: lines are stored, their id is put in a
 * report's import group, and the loaders follow that id back to the lines.
 */
#include "lines/lines_blob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "lines/compact_lines.hpp"
#include "lines/report_lines.hpp"
#include "lines/tests/lines_test_support.hpp"
#include "store/read.hpp"

namespace tallyhand::lines {
namespace {

using testing::text;

using json = nlohmann::json;
using reports::Line;
using reports::LineKind;
using reports::ProductLevel;
using testing::sale_line;

// The result of parse is dereferenced unchecked, so the text must be a valid decimal.
base::Decimal dec(const char* text) { return *base::Decimal::parse(text); }

// A line with every optional member set, texts that need escaping included.
Line full_line() {
  // The largest value a 32-bit row number can hold, so a narrower or signed type on the way would
  // show.
  Line line = sale_line(4294967295u);
  line.kind = LineKind::return_;
  line.sale_month = {-12, 12};
  line.isrc = text("FRZ032600001");
  line.upc = text("3760000000001");
  line.track_title = text("L'\"Été\" \\ 85");
  // The newline, the tab and the bytes 0x01 and 0x1f must be escaped in JSON; 0x7f need not be,
  // and the expected text holds it as a raw byte.
  line.track_artist = text("Zoé\n&\tCo\x01\x1f\x7f");
  line.release_title = text("Nuit 🌙");
  // An empty text is not an absent one: it must come back as "" and not as null.
  line.release_artist = text("");
  line.catalogue_no = text("CAT-001");
  line.label = text("Azur");
  line.sales_type = text("Stream\r\b\f");
  line.store_raw = text("deezer");
  line.store = text("Deezer");
  line.territory_raw = text("Belgique");
  line.country = text("BE");
  line.territory = terms::Territory::export_;
  line.channel = terms::Channel::sync;
  line.usage = terms::Usage::ad_supported;
  line.product_level = ProductLevel::release;
  line.product = ProductLevel::track;
  // The trailing zeros are part of the expected text, so the amount must keep its scale: "-1.500"
  // may not turn into "-1.5".
  line.quantity = dec("-1.500");
  line.gross = dec("0.0001");
  line.net = dec("-0.690");
  line.currency = text("USD");
  line.original_currency = text("GBP");
  // More digits than a double can hold: a rate that passed through floating point would lose the
  // final 1.
  line.fx_rate = dec("1.1700000000000000000000000001");
  line.fee = dec("0");
  return line;
}

constexpr const char* kFullLineText =
    R"({"row_no":4294967295,"kind":"return","sale_month":{"year":-12,"month":12},"isrc":"FRZ032600001",)"
    R"("upc":"3760000000001","track_title":"L'\"Été\" \\ 85","track_artist":"Zoé\n&\tCo\u0001\u001f)"
    "\x7f"
    R"(","release_title":"Nuit 🌙","release_artist":"","catalogue_no":"CAT-001","label":"Azur",)"
    R"("sales_type":"Stream\r\b\f","store_raw":"deezer","store":"Deezer","territory_raw":"Belgique",)"
    R"("country":"BE","territory":"export","channel":"sync","usage":"ad_supported","product_level":"release",)"
    R"("product":"track","quantity":"-1.500","gross":"0.0001","net":"-0.690","currency":"USD",)"
    R"("original_currency":"GBP","fx_rate":"1.1700000000000000000000000001","fee":"0"})";

// The text of sale_line() with its default row number. Unset members are written as null, except
// sales_type and product, which are left out altogether; full_line sets both, so its text shows
// their places.
constexpr const char* kBareLineText =
    R"({"row_no":2,"kind":"sale","sale_month":{"year":2026,"month":3},"isrc":null,"upc":null,)"
    R"("track_title":null,"track_artist":null,"release_title":null,"release_artist":null,"catalogue_no":null,)"
    R"("label":null,"store_raw":null,"store":null,"territory_raw":null,"country":null,"territory":"home",)"
    R"("channel":"streaming","usage":"subscription","product_level":"track","quantity":"1","gross":null,)"
    R"("net":"0.50","currency":"EUR","original_currency":null,"fx_rate":null,"fee":null})";

// A failed write is reported here and gives an empty text, so the calling test runs on and its own
// comparisons fail too.
std::string written(std::span<const Line> lines) {
  auto text = write_lines(lines);
  EXPECT_TRUE(text) << text.error().message();
  return text.value_or("");
}

// A failed read prints the text that was refused and gives an empty list, which lets the calling
// test go on.
LineList read_back(std::string_view text) {
  auto lines = read_line(text);
  EXPECT_TRUE(lines) << lines.error().message() << "\n" << text;
  return lines.value_or(LineList{});
}

// The two lines are compared as text, then as values, then as text again. The last step shows that
// the reader keeps details the writer needs, such as the scale of a decimal.
TEST(LinesBlob, WritesTheMembersInTheirOrderAndReadsThemBackByteForByte) {
  const std::vector<Line> lines{full_line(), sale_line()};
  const std::string text = written(lines);
  EXPECT_EQ(text, std::string("[") + kFullLineText + "," + kBareLineText + "]");
  const LineList read = read_back(text);
  EXPECT_EQ(read, lines);
  EXPECT_EQ(written(read), text);
  EXPECT_EQ(written(std::vector<Line>{}), "[]");
}

// Every value of every enumeration, in every position, survives the round trip.
TEST(LinesBlob, RoundTripsEveryEnumerationValue) {
  std::vector<Line> lines;
  for (const LineKind kind : {LineKind::sale, LineKind::return_, LineKind::adjustment, LineKind::fee, LineKind::payout}) {
    for (const auto channel : {terms::Channel::streaming, terms::Channel::download, terms::Channel::physical,
                               terms::Channel::sync, terms::Channel::other}) {
      for (const auto usage : {terms::Usage::subscription, terms::Usage::ad_supported, terms::Usage::ugc,
                               terms::Usage::download, terms::Usage::physical, terms::Usage::other}) {
        Line line = sale_line(static_cast<std::uint32_t>(lines.size()));
        line.kind = kind;
        line.channel = channel;
        line.usage = usage;
        line.territory = lines.size() % 2 ? terms::Territory::home : terms::Territory::export_;
        line.product_level = lines.size() % 3 ? ProductLevel::track : ProductLevel::release;
        if (lines.size() % 5 == 1) line.product = ProductLevel::release;
        if (lines.size() % 5 == 2) line.product = ProductLevel::track;
        lines.push_back(line);
      }
    }
  }
  const std::string text = written(lines);
  EXPECT_EQ(read_back(text), lines);
  EXPECT_EQ(written(read_back(text)), text);
}

TEST(LinesBlob, RefusesToWriteTextThatIsNotUtf8) {
  Line line = sale_line();
  // The byte 0xe9 opens a three-byte sequence in UTF-8, but the text ends after it. The writer
  // must refuse it, since JSON text has to be valid Unicode.
  line.track_title = text(std::string("caf\xe9"));
  const std::vector<Line> lines{line};
  EXPECT_FALSE(write_lines(lines));
}

// The bare line's text with the member `key` given `value` (written as JSON text), or removed
// when `value` is empty.
std::string bare_with(const std::string& key, const std::string& value) {
  std::string text = kBareLineText;
  // The quotes and the colon belong to the marker, so that "product" does not find
  // "product_level". The first hit counts at whatever depth, so key should name a member of the
  // line itself and not one inside sale_month.
  const std::string marker = "\"" + key + "\":";
  const std::size_t at = text.find(marker);
  // A member the bare text does not have, such as sales_type, product or an invented one, goes in
  // just before the closing brace.
  if (at == std::string::npos) {
    text.insert(text.size() - 1, "," + marker + value);
    return text;
  }
  // Finds the end of the value: the first comma or closing bracket outside strings and nested
  // values. For sale_month the comma after 2026 lies at depth 1 and is passed over; the one after
  // its brace ends the value.
  std::size_t end = at + marker.size();
  int depth = 0;
  bool in_string = false;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (in_string) {
      // Steps over the escaped character as well, so that \" does not end the string.
      if (c == '\\') ++end;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      // At depth 0 this is the brace of the line object itself, which ends the value of its last
      // member, fee.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) break;
  }
  if (value.empty()) {
    // One comma must go with the member or the rest would not be valid JSON: the one before it, or
    // for row_no, which follows the opening brace, the one after it.
    const std::size_t from = text[at - 1] == ',' ? at - 1 : at;
    const std::size_t to = text[at - 1] == ',' ? end : end + 1;
    text.erase(from, to - from);
  } else {
    text.replace(at + marker.size(), end - at - marker.size(), value);
  }
  return text;
}

// Null is accepted for the two members the writer omits, and the territory "france" is read as
// home. Neither form survives a rewrite: the text written back is the bare one again.
TEST(ReadLine, ReadsWhatTheWriterLeavesOutOrWritesAsNull) {
  const Line bare = sale_line();
  EXPECT_EQ(read_back("[" + bare_with("sales_type", "null") + "]"), std::vector<Line>{bare});
  EXPECT_EQ(read_back("[" + bare_with("product", "null") + "]"), std::vector<Line>{bare});
  EXPECT_EQ(written(read_back("[" + bare_with("product", "null") + "]")), std::string("[") + kBareLineText + "]");

  const auto read_france = read_back("[" + bare_with("territory", R"("france")") + "]");
  ASSERT_EQ(read_france.size(), 1u);
  EXPECT_EQ(read_france[0].territory, terms::Territory::home);
  EXPECT_EQ(written(read_france), std::string("[") + kBareLineText + "]");
}

// One input for read_line: what is printed when the case fails, and reads says whether the whole
// text must be accepted.
struct ReadCase {
  const char* what;
  std::string text;
  bool reads;
};

TEST(ReadLine, AcceptsTheOtherFormsAndRefusesTheWholeBlobOnAnyFault) {
  const auto one = [](const std::string& object) { return "[" + object + "]"; };
  // The bare line as an array of values in member order. Positions cannot be skipped, so
  // sales_type and product, absent from the object form, stand here as null.
  std::string as_array = R"([2,"sale",{"year":2026,"month":3},null,null,null,null,null,null,null,null,null,null,null,)"
                         R"(null,null,"home","streaming","subscription","track",null,"1",null,"0.50","EUR",null,null,null])";
  std::string short_array = as_array;
  // Cuts off the last null, that of fee, which leaves 27 values.
  short_array.replace(short_array.rfind(",null"), 5, "");
  const std::vector<ReadCase> cases{
      {"an empty array", "[]", true},
      {"blanks around it", " \n\t[ \r\n ]\n ", true},
      {"nothing", "", false},
      {"white space alone", " \n ", false},
      {"a character after the array", "[] x", false},
      {"a second array", "[][]", false},
      {"a bracket too many", "[]]", false},
      {"an object, not an array", kBareLineText, false},
      {"an element that is no line", "[1]", false},
      {"a negative year", one(bare_with("sale_month", R"({"year":-1,"month":1})")), true},
      {"month 0", one(bare_with("sale_month", R"({"year":2026,"month":0})")), false},
      {"month 13", one(bare_with("sale_month", R"({"year":2026,"month":13})")), false},
      {"a month as an array", one(bare_with("sale_month", "[2026,3]")), true},
      {"a month array of one", one(bare_with("sale_month", "[2026]")), false},
      {"a month without its year", one(bare_with("sale_month", R"({"month":3})")), false},
      {"a year past 32 bits", one(bare_with("sale_month", R"({"year":2147483648,"month":3})")), false},
      {"currency eur", one(bare_with("currency", R"("eur")")), false},
      {"currency EURO", one(bare_with("currency", R"("EURO")")), false},
      {"original currency usd", one(bare_with("original_currency", R"("usd")")), false},
      {"quantity as a JSON number", one(bare_with("quantity", "1")), false},
      {"quantity in scientific notation", one(bare_with("quantity", R"("1.5e2")")), true},
      {"a quantity that is no number", one(bare_with("quantity", R"("1,5")")), false},
      {"row_no -1", one(bare_with("row_no", "-1")), false},
      {"row_no 4294967296", one(bare_with("row_no", "4294967296")), false},
      {"row_no with a fraction", one(bare_with("row_no", "2.0")), false},
      {"row_no with an exponent", one(bare_with("row_no", "2e0")), false},
      {"row_no 4294967295", one(bare_with("row_no", "4294967295")), true},
      {"an extra member holding an object", one(bare_with("extra", R"({"a":[1,{"b":null}],"c":"d"})")), true},
      {"an extra member with a huge number", one(bare_with("extra", "1e999")), true},
      {"an extra member that is not JSON", one(bare_with("extra", "tru")), false},
      {"an extra member with a leading zero", one(bare_with("extra", "[01]")), false},
      {"a member name written with an escape", one(bare_with("net", "").insert(1, R"("n\u0065t":"0.50",)")), true},
      {"an escaped name and the plain one", one(std::string(kBareLineText).insert(1, R"("n\u0065t":"1",)")), false},
      {"net given twice", one(std::string(kBareLineText).insert(std::string_view(kBareLineText).size() - 1, R"(,"net":"1")")), false},
      {"a required member missing", one(bare_with("currency", "")), false},
      {"a required member null", one(bare_with("net", "null")), false},
      {"the 28 values as an array", "[" + as_array + "]", true},
      {"27 values", "[" + short_array + "]", false},
      {"29 values", "[" + as_array.substr(0, as_array.size() - 1) + ",null]]", false},
      {"kind Sale", one(bare_with("kind", R"("Sale")")), false},
      {"kind refund", one(bare_with("kind", R"("refund")")), false},
      {"a kind as a one-member object", one(bare_with("kind", R"({"sale":null})")), true},
      {"a kind object whose value is not null", one(bare_with("kind", R"({"sale":1})")), false},
      {"a kind object of two members", one(bare_with("kind", R"({"sale":null,"fee":null})")), false},
      {"a title as a number", one(bare_with("track_title", "7")), false},
      {"a control character inside a text", one(bare_with("track_title", "\"a\x01\"")), false},
      {"a bad escape", one(bare_with("track_title", R"("a\q")")), false},
      {"a fault in the second line", "[" + std::string(kBareLineText) + "," + bare_with("net", "0.5") + "]", false},
      {"a missing comma between lines", "[" + std::string(kBareLineText) + " " + kBareLineText + "]", false},
  };
  for (const ReadCase& c : cases) {
    const auto read = read_line(c.text);
    EXPECT_EQ(read.has_value(), c.reads) << c.what << "\n" << c.text;
  }
  // The table checks only that a text is accepted; these lines check what the array form and the
  // scientific notation are read as.
  EXPECT_EQ(read_back("[" + as_array + "]"), std::vector<Line>{sale_line()});
  const auto scientific = read_back(one(bare_with("quantity", R"("1.5e2")")));
  ASSERT_EQ(scientific.size(), 1u);
  EXPECT_EQ(scientific[0].quantity, dec("150"));
}

class ReportLinesTest : public testing::LinesDbTest {};

// The id is the BLAKE3 hash of the compact form, not of the JSON text, so it depends on content
// alone and storing the same lines again gives the same id.
TEST_F(ReportLinesTest, StoresTheLinesAndLoadsThemFromTheImportGroup) {
  const std::vector<Line> lines{full_line(), sale_line(3)};
  auto id = store_lines(blobs(), lines);
  ASSERT_TRUE(id) << id.error().message();
  const auto compact = write_compact_lines(lines);
  ASSERT_TRUE(compact);
  EXPECT_EQ(*id, base::blake3_hex(*compact));
  EXPECT_EQ(*store_lines(blobs(), lines), *id);

  // Loading starts from the report id: the loader finds the lines through lines_blob in this
  // group.
  put("report", "r-1", "import", json{{"lines_blob", *id}, {"rows", 2}});
  auto loaded = load_report_lines(db(), blobs(), "r-1");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, lines);
}

TEST_F(ReportLinesTest, ChecksTheBlobIdBeforeReadingAnyBlob) {
  const std::string good(64, 'a');
  using Kind = StoredLinesError::Kind;
  // No blob is stored yet, so the expected kind tells how far a load came: bad_blob_id means the
  // group was refused for its form, store means the ids passed and the blob was then not found. A
  // valid id has 64 characters, and capital A is refused.
  const std::vector<std::pair<json, Kind>> cases{
      {json{{"lines_blob", good.substr(1)}}, Kind::bad_blob_id},
      {json{{"lines_blob", std::string(64, 'A')}}, Kind::bad_blob_id},
      {json{{"lines_blob", 7}}, Kind::bad_blob_id},
      {json{{"rows", 1}}, Kind::bad_blob_id},
      {json::array(), Kind::bad_blob_id},
      {json{{"lines_blob", good}}, Kind::store},
      // Several blobs: an array of ids whose first is "lines_blob".
      {json{{"lines_blob", good}, {"lines_blobs", json::array()}}, Kind::bad_blob_id},
      {json{{"lines_blob", good}, {"lines_blobs", good}}, Kind::bad_blob_id},
      {json{{"lines_blob", good}, {"lines_blobs", {std::string(64, 'b'), good}}}, Kind::bad_blob_id},
      {json{{"lines_blob", good}, {"lines_blobs", {good, good.substr(1)}}}, Kind::bad_blob_id},
      {json{{"lines_blobs", {good}}}, Kind::bad_blob_id},
      {json{{"lines_blob", good}, {"lines_blobs", {good, std::string(64, 'b')}}}, Kind::store},
  };
  for (const auto& [group, kind] : cases) {
    const auto loaded = load_import_lines(blobs(), group);
    ASSERT_FALSE(loaded) << group.dump();
    EXPECT_EQ(loaded.error().kind(), kind) << group.dump();
  }
  EXPECT_EQ(load_import_lines(blobs(), json{{"lines_blob", good}}).error().store_error()->kind(),
            store::StoreError::Kind::blob_missing);

  // Valid JSON, but without the required members of a line. The blob is found and opened, so the
  // failure comes from parsing and has its own kind.
  const std::string not_lines = R"([{"row_no":1}])";
  auto id = store::put_blob(blobs(), std::span(reinterpret_cast<const std::uint8_t*>(not_lines.data()), not_lines.size()));
  ASSERT_TRUE(id);
  EXPECT_EQ(load_import_lines(blobs(), json{{"lines_blob", *id}}).error().kind(), Kind::unreadable);
  EXPECT_EQ(load_report_lines(db(), blobs(), "r-none").error().kind(), Kind::no_import_group);
}

}  // namespace
}  // namespace tallyhand::lines
