// Full-text indexing and search on the real FTS5 table of a workspace database.
#include "store/search.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "store/tests/store_test_support.hpp"

namespace tallyhand::store {
namespace {

using Terms = std::vector<std::string_view>;

// Terms come back in query order with case and accents as typed: "OR" stays upper case and "été"
// keeps its accents. Ignoring case and accents is checked further down, on real searches.
TEST(SearchTermsTest, TermsAreRunsOfUnicodeLettersAndDigits) {
  struct Case {
    std::string query;
    Terms terms;
  };
  // The en dash literal is split before "b" because b is a hex digit, so \x93 directly followed by
  // it would be read as one longer escape.
  const std::vector<Case> cases = {
      {"l'\xC3\xA9t\xC3\xA9 2024", {"l", "\xC3\xA9t\xC3\xA9", "2024"}},  // l'été 2024
      {"  ,;!?'\"()*-+:^  ", {}},
      {"", {}},
      // FTS5 syntax in the user's text is only separators and words.
      {"title:foo OR \"bar NEAR(x, 2) -baz* ^q", {"title", "foo", "OR", "bar", "NEAR", "x", "2", "baz", "q"}},
      // An en dash separates; a superscript two (category No) and Greek letters belong to terms.
      {"a\xE2\x80\x93" "b m\xC2\xB2 \xCE\xB1\xCE\xB2", {"a", "b", "m\xC2\xB2", "\xCE\xB1\xCE\xB2"}},
      // CJK ideographs are letters; a byte that is not UTF-8 separates.
      {"\xE5\x8C\x97\xE4\xBA\xAC\xFFx", {"\xE5\x8C\x97\xE4\xBA\xAC", "x"}},
      // A truncated character at the end is dropped.
      {"ab\xC3", {"ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search_terms(c.query), c.terms) << c.query;
}

// The star stands outside the quotes, where FTS5 reads it as a prefix mark; inside them it would
// be part of the quoted text. Quoted terms separated by spaces are all required.
TEST(SearchTermsTest, MatchExpressionQuotesEachTermAsAPrefix) {
  EXPECT_EQ(search_match_expression(search_terms("l'\xC3\xA9t\xC3\xA9 2024")),
            "\"l\"* \"\xC3\xA9t\xC3\xA9\"* \"2024\"*");
  EXPECT_EQ(search_match_expression({}), "");
}

class SearchTest : public testing::TempDirTest {
 protected:
  // The base SetUp must run first because it sets and creates dir_, where the database goes. If
  // creation fails, the fatal assertion leaves db_ empty and googletest skips the test body.
  void SetUp() override {
    TempDirTest::SetUp();
    auto db = create_workspace_db(dir_ / "workspace.db", testing::test_key(1));
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
  }
  // A failed ASSERT returns only from this helper, so the calling test is marked failed but
  // carries on.
  void index(std::string_view kind, std::string_view ref, std::string_view title, std::string_view body) {
    auto done = index_for_search(*db_, kind, ref, title, body);
    ASSERT_TRUE(done) << done.error().message();
  }
  // ASSERT cannot be used in a function that returns a value. A failed search is recorded by
  // EXPECT and yields no hits, so a test that expects an empty result still fails.
  std::vector<SearchHit> search(std::string_view query, std::uint32_t limit = 30) {
    auto hits = search_workspace(*db_, query, limit);
    EXPECT_TRUE(hits) << hits.error().message();
    return hits ? *hits : std::vector<SearchHit>{};
  }
  // Keeps the order of the hits, so callers can check ranking as well as membership.
  static std::vector<std::string> refs(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.ref);
    return out;
  }
  std::optional<WorkspaceDb> db_;
};

TEST_F(SearchTest, PrefixFindsTheWordAndTheSnippetMarksIt) {
  index("document", "h1", "Statement Q3", "quarterly royalties for the label");
  const auto hits = search("roy");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].kind, "document");
  EXPECT_EQ(hits[0].ref, "h1");
  EXPECT_EQ(hits[0].title, "Statement Q3");
  // The query was only "roy", yet the brackets enclose the whole matched word.
  EXPECT_EQ(hits[0].snippet, "quarterly [royalties] for the label");
}

TEST_F(SearchTest, LongBodiesAreShortenedAroundTheMatch) {
  std::string body;
  for (int i = 0; i < 40; ++i) body += "word" + std::to_string(i) + " ";
  // The match has 40 words on each side, so text must be cut to shorten the body.
  body += "royalties";
  for (int i = 40; i < 80; ++i) body += " word" + std::to_string(i);
  index("message", "m1", "t", body);
  const auto hits = search("royalties");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NE(hits[0].snippet.find("[royalties]"), std::string::npos);
  EXPECT_NE(hits[0].snippet.find(" \xE2\x80\xA6 "), std::string::npos);  // " … "
}

TEST_F(SearchTest, AllTermsAreRequiredAndCaseAndAccentsIgnored) {
  index("document", "a", "\xC3\x89t\xC3\xA9 report", "summer sales");  // Été report
  index("document", "b", "ete", "winter sales");
  index("document", "c", "other", "summer");
  // Entry "a" has one term in its title and the other in its body, so terms may match in different
  // columns. Sorting keeps the rank between the two out of the check.
  auto both = refs(search("ETE sales"));
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(refs(search("\xC3\xA9t\xC3\xA9 summer")), (std::vector<std::string>{"a"}));
}

TEST_F(SearchTest, TitleMatchRanksBeforeBodyMatch) {
  // The body match is indexed first, so returning hits in insertion order would fail.
  index("document", "body", "quarterly report", "the advance was recouped");
  index("document", "title", "advance request", "quarterly report");
  EXPECT_EQ(refs(search("advance")), (std::vector<std::string>{"title", "body"}));
}

TEST_F(SearchTest, IndexingAgainReplacesTheEntry) {
  index("document", "h1", "old title", "body");
  index("document", "h1", "new title", "body");
  EXPECT_TRUE(search("old").empty());
  EXPECT_EQ(search("new").size(), 1u);
  // "body" occurs in both versions of the entry, so a leftover row would make this 2.
  EXPECT_EQ(search("body").size(), 1u);
  // The same ref under another kind is another entry.
  index("message", "h1", "new title", "body");
  EXPECT_EQ(search("body").size(), 2u);
}

TEST_F(SearchTest, LimitCapsTheHits) {
  for (int i = 0; i < 5; ++i) index("message", "m" + std::to_string(i), "invoice", "text");
  EXPECT_EQ(search("invoice", 1).size(), 1u);
  EXPECT_EQ(search("invoice", 3).size(), 3u);
  // Zero means no hits, not an unlimited search.
  EXPECT_TRUE(search("invoice", 0).empty());
}

TEST_F(SearchTest, OperatorsInTheQueryAreMatchedAsWords) {
  index("document", "a", "rock and roll", "not near");
  // Each would be FTS5 syntax (or a syntax error) if it reached the match expression unquoted.
  EXPECT_EQ(refs(search("AND")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(refs(search("NOT near")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(refs(search("\"rock")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(refs(search("title:rock")), std::vector<std::string>{});  // "title" is a required term
  EXPECT_EQ(refs(search("roll)")), (std::vector<std::string>{"a"}));
}

TEST_F(SearchTest, QueryWithoutTermsRunsNoSql) {
  // With the table gone, any statement would fail.
  ASSERT_TRUE(db_->execute("DROP TABLE local_search;"));
  auto none = search_workspace(*db_, " .,;'\"!? ", 30);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // This failure proves that the table is really gone, which gives the success above its meaning.
  auto failed = search_workspace(*db_, "word", 30);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::database);
}

TEST_F(SearchTest, ColumnOfTheWrongTypeFailsTheWholeSearch) {
  index("document", "good", "invoice", "text");
  // Written directly to the table to get a NULL title. Its body contains "invoice", so the search
  // reaches this row as well as the good one, and must return an error instead of the good hit
  // alone.
  ASSERT_TRUE(db_->execute("INSERT INTO local_search (kind, ref, title, body) VALUES ('document', 'bad', NULL, 'invoice');"));
  auto failed = search_workspace(*db_, "invoice", 30);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::database);
}

}  // namespace
}  // namespace tallyhand::store
