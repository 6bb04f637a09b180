/*
 * Checks the text key that identifies what a report line sells, and the kind read back from such a
 * key. Each case fills a line with a few fields and states the expected key and kind; one loop
 * then holds line_identity_key, parse_line_key and is_album_line to the same expectation, so the
 * three can't drift apart. The rules are tried from the strongest identity to the weakest: ISRC,
 * release, title with artist, a lone UPC, and last a text key that exists even for an empty line.
 */
#include "reports/line_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include "reports/tests/line_texts.hpp"

namespace tallyhand::reports {
namespace {

using testing::text;

// `what` says which rule the case is about and is printed when the case fails. `kind` is both what
// the key must parse to and, when it is album, what is_album_line must confirm.
struct KeyCase {
  const char* what;
  Line line;
  std::string key;
  LineKeyKind kind;
};

// Starts from a line that holds only a currency, which appears in none of the expected keys, and
// lets the case add the fields it is about.
Line line_with(auto&& fill) {
  Line line;
  line.currency = text("EUR");
  fill(line);
  return line;
}

TEST(LineIdentityKey, FollowsThePreferenceOrder) {
  const std::vector<KeyCase> cases{
      {"an ISRC whatever else the line holds",
       line_with([](Line& l) {
         // The ISRC is used alone; the UPC and title beside it leave no trace in the key.
         l.isrc = text("FRZ032600001");
         l.upc = text("123");
         l.track_title = text("Nuit");
       }),
       "isrc:FRZ032600001", LineKeyKind::isrc},
      {"an ISRC on a release-level line", line_with([](Line& l) {
         // Being a release doesn't outrank the ISRC, so the kind isn't album here.
         l.isrc = text("FRZ032600001");
         l.product = ProductLevel::release;
       }),
       "isrc:FRZ032600001", LineKeyKind::isrc},
      {"a release with a UPC: the UPC as held, dashes and spaces included", line_with([](Line& l) {
         l.product = ProductLevel::release;
         l.upc = text("0 1234-5");
         l.track_title = text("Nuit");
       }),
       "upc:0 1234-5", LineKeyKind::album},
      {"a release without codes", line_with([](Line& l) {
         // Without a UPC the folded texts stand in, in fixed places. A missing text leaves its
         // place empty, so "nuitblanche||ete85|cat001" can't be confused with a key whose texts
         // sit elsewhere.
         l.product = ProductLevel::release;
         l.track_title = text("Nuit Blanche");
         l.release_title = text("Été 85");
         l.catalogue_no = text("CAT-001");
       }),
       "album:nuitblanche||ete85|cat001", LineKeyKind::album},
      {"a track with title, artist and UPC", line_with([](Line& l) {
         l.product = ProductLevel::track;
         l.track_title = text("L'Été");
         l.track_artist = text("Zoé & Co");
         l.upc = text("123");
       }),
       "title:lete|zoeco|123", LineKeyKind::title},
      {"the same without UPC, with a release title", line_with([](Line& l) {
         // With no UPC its place stays empty and the release title follows it; the previous case,
         // which has a UPC, ends there with three parts.
         l.product = ProductLevel::track;
         l.track_title = text("L'Été");
         l.track_artist = text("Zoé & Co");
         l.release_title = text("Été 85");
       }),
       "title:lete|zoeco||ete85|", LineKeyKind::title},
      {"no product, no track title at all, a UPC", line_with([](Line& l) {
         l.upc = text("123");
         l.track_artist = text("Zoé");
       }),
       "upc:123", LineKeyKind::album},
      {"no product, an empty track title, a UPC: on to the title rule", line_with([](Line& l) {
         // A title that is present but empty differs from a missing one: the case above falls to
         // the UPC rule, while this one stays with the title rule because the artist is known.
         l.upc = text("123");
         l.track_title = text("");
         l.track_artist = text("Zoé");
       }),
       "title:|zoe|123", LineKeyKind::title},
      {"a track line with a UPC but no title or artist: its UPC is not part of the key", line_with([](Line& l) {
         l.product = ProductLevel::track;
         l.upc = text("123");
         l.release_title = text("Été");
       }),
       "text:||ete||", LineKeyKind::text},
      {"only a sales type and a store", line_with([](Line& l) {
         l.sales_type = text("Stream - Premium");
         l.store_raw = text("Deezer");
       }),
       "text:streampremium|deezer|||", LineKeyKind::text},
      {"a title that normalises to nothing counts as empty", line_with([](Line& l) {
         // The title is judged after folding, so "---" with no artist isn't enough for a title
         // key, and the catalogue number lands in the last place of the text key.
         l.track_title = text("---");
         l.catalogue_no = text("C-1");
       }),
       "text:||||c1", LineKeyKind::text},
      {"nothing at all", line_with([](Line&) {}), "text:||||", LineKeyKind::text},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(line_identity_key(c.line), c.key) << c.what;
    EXPECT_EQ(parse_line_key(line_identity_key(c.line)), c.kind) << c.what;
    EXPECT_EQ(is_album_line(c.line), c.kind == LineKeyKind::album) << c.what;
  }
}

TEST(ParseLineKey, TellsTheKindByTheExactPrefix) {
  const std::vector<std::pair<std::string, LineKeyKind>> cases{
      {"upc:123", LineKeyKind::album},   {"album:a|b|c|d", LineKeyKind::album}, {"title:a|b|c", LineKeyKind::title},
      {"isrc:X", LineKeyKind::isrc},     {"ISRC:X", LineKeyKind::text},         {"isrc", LineKeyKind::text},
      {"text:||||", LineKeyKind::text},  {"", LineKeyKind::text},               {"isrc:a:b", LineKeyKind::isrc},
  };
  // Case and the colon both matter: "ISRC:X" and a bare "isrc" are text, as is the empty key. A
  // further colon, as in "isrc:a:b", changes nothing.
  for (const auto& [key, kind] : cases) EXPECT_EQ(parse_line_key(key), kind) << key;
  EXPECT_EQ(name_of(LineKeyKind::album), "album");
}

}  // namespace
}  // namespace tallyhand::reports
