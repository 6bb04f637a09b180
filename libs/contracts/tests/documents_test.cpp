// Passages of documents and contract terms read from documents, on a real workspace store with
// the document's text record in the blob store.
#include <gtest/gtest.h>

#include "contracts/document_passage.hpp"
#include "contracts/prefill.hpp"
#include "contracts/tests/contracts_test_support.hpp"

namespace tallyhand::contracts {
namespace {

using nlohmann::json;

// The key of the document in both the local table and the "document" row. The helpers do not
// derive it from the text, so each new text record replaces the one before under the same key.
constexpr std::string_view kDocument = "0f0e0d0c0b0a09080706050403020100f0e0d0c0b0a09080706050403020100a";

// The text of a document takes two steps: a JSON record goes into the blob store, and a local row
// maps the document to that blob. Keeping the steps apart lets a test point the row at a broken
// record or at no blob at all.
class DocumentsTest : public testing::ContractsTest {
 protected:
  // Stores the text record of the document and points the device-local row at it.
  void store_text(std::string_view document, const json& record) {
    const std::string bytes = record.dump();
    // The span only views `bytes`, which therefore has to be a named string that outlives the
    // call.
    auto blob = store::put_blob(blobs(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(blob.has_value()) << blob.error().message();
    point_at(document, *blob);
  }
  void point_at(std::string_view document, std::string_view blob) {
    // This row is written with plain SQL and not through commit(), so the clock does not move.
    // REPLACE lets one test point the same document at several blobs in turn.
    auto statement = db().prepare(
        "INSERT OR REPLACE INTO local_document (hash, kind, pages, needs_ocr, text_blob, version) "
        "VALUES (?1, 'pdf', 1, 0, ?2, 1)");
    ASSERT_TRUE(statement.has_value());
    statement->bind_text(1, document).bind_text(2, blob);
    ASSERT_TRUE(statement->run().has_value());
  }

  // `start` and `end` are byte offsets into the raw text, with `end` excluded. Left out, `pages`
  // is JSON null and the record gets no "pages" key at all.
  json passage(std::string_view text, std::size_t start, std::size_t end, const json& pages = nullptr) {
    json record{{"text", std::string(text)}};
    if (!pages.is_null()) record["pages"] = pages;
    store_text(kDocument, record);
    auto answer = document_passage_view(db(), blobs(), kDocument, start, end);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }

  // A suggestion of the AI assistance about the document, and the document's row.
  void suggest(std::string_view id, const json& terms, std::string_view kind = "contract_terms") {
    put("suggestion", id, "proposal",
        json{{"kind", std::string(kind)}, {"document", std::string(kDocument)}, {"payload", {{"terms", terms}}}},
        store::Stream::derived);
    // The file name is part of the fixture because the prefilled reference is taken from it.
    // Calling suggest() again puts the same document row once more.
    put("document", kDocument, "file", json{{"name", "contrat_licence--2024.pdf"}}, store::Stream::derived);
  }

  json prefill(std::string_view id) {
    auto answer = terms_from_document(db(), blobs(), id);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }

  // A found value with its place in the document's text.
  static json at(std::string_view value, std::size_t start, std::size_t end) {
    return json{{"value", std::string(value)}, {"start", start}, {"end", end}};
  }
};

TEST_F(DocumentsTest, APassageTakesTheSentenceAroundTheQuote) {
  const std::string text = "Preamble. The  royalty\nrate is 15 %. Next part";
  const std::size_t start = text.find("royalty");
  const std::size_t end = text.find(" is");
  // The passage starts after "Preamble. " and stops at the full stop behind "15 %". The double
  // space and the line feed become single spaces in the answer, while the offsets still count the
  // raw text.
  EXPECT_EQ(passage(text, start, end),
            json::parse(R"({"before":"The ","mark":"royalty rate","after":" is 15 %.","page":null})"));
  EXPECT_EQ(passage(text, 0, 8)["before"], "");
  // A quote right before a line feed ends its "after" there.
  EXPECT_EQ(passage("a quote\nnext", 2, 7)["after"], "");
}

TEST_F(DocumentsTest, LongPassagesAreCutAtSpacesWithAnEllipsis) {
  std::string words;
  while (words.size() < 500) words += "word ";
  // There is no full stop or line feed anywhere, so only the length limit can end the passage. The
  // filler is 100 times "word ", which puts the mark at bytes 500 to 504.
  const std::string text = words + "MARK" + " " + words;
  const std::size_t start = words.size();
  const json answer = passage(text, start, start + 4);
  EXPECT_EQ(answer["mark"], "MARK");
  const std::string before = answer["before"];
  const std::string after = answer["after"];
  // A whole word follows the ellipsis, so the cut falls on a space and not inside a word.
  EXPECT_TRUE(before.starts_with("\u2026 word")) << before;
  EXPECT_TRUE(before.ends_with("word ")) << before;
  EXPECT_TRUE(after.starts_with(" word")) << after;
  EXPECT_TRUE(after.ends_with("word \u2026")) << after;
  // The size is in bytes: up to 220 of text, plus three for the ellipsis in UTF-8 and one for the
  // space after it.
  EXPECT_LE(before.size(), 220u + 4);
}

TEST_F(DocumentsTest, APassageNamesItsPageAndIsNullOutsideTheText) {
  std::string text(2500, 'a');
  // Each entry is page, start, end, with the end excluded: offset 1200 belongs to page 2, which
  // starts there, and not to page 1, which ends there. The entry with a negative start must not
  // keep the others from being used.
  const json pages = json::parse(R"([[9, -1, 5], [1, 0, 1200], [2, 1200, 2500]])");
  EXPECT_EQ(passage(text, 1200, 1201, pages)["page"], 2);
  // An empty range, a reversed one and one that ends a byte past the 2500 of the text all give
  // null, not an error.
  EXPECT_EQ(passage(text, 5, 5, pages), nullptr);
  EXPECT_EQ(passage(text, 6, 5, pages), nullptr);
  EXPECT_EQ(passage(text, 2400, 2501, pages), nullptr);
  // Each accented letter takes two bytes, so offset 1 falls in the middle of the first one;
  // cutting there would yield invalid UTF-8.
  EXPECT_EQ(passage("\u00e9t\u00e9", 1, 3), nullptr);  // inside a character
  // The record is valid JSON of the wrong shape. Like an unknown document and an unusable blob id
  // below, it counts as having no text, so the answer is null.
  store_text(kDocument, json::array({"not", "an", "object"}));
  EXPECT_EQ(document_passage_view(db(), blobs(), kDocument, 0, 1).value(), nullptr);
  EXPECT_EQ(document_passage_view(db(), blobs(), "unknown", 0, 1).value(), nullptr);
  point_at(kDocument, "not-a-blob-id");
  EXPECT_EQ(document_passage_view(db(), blobs(), kDocument, 0, 1).value(), nullptr);
}

TEST_F(DocumentsTest, ATextRecordThatIsNotJsonFailsTheView) {
  // The bytes are stored by hand because store_text() can only write valid JSON. Unlike a record
  // of the wrong shape, one that cannot be parsed is an error and not a null answer.
  const std::string bytes = "{not json";
  auto blob = store::put_blob(blobs(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(blob.has_value());
  point_at(kDocument, *blob);
  const auto answer = document_passage_view(db(), blobs(), kDocument, 0, 1);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), periods::PeriodsError::Kind::unreadable_row);
}

TEST_F(DocumentsTest, NormaliseSpacesJoinsWordsWithSingleSpaces) {
  // The no-break space and the em space count as spaces too, and the ends are trimmed.
  EXPECT_EQ(normalise_spaces("  a \t b\u00a0\u2003c\n"), "a b c");
  EXPECT_EQ(normalise_spaces(" \n "), "");
}

TEST_F(DocumentsTest, PrefillTakesRatesThatTheirPassageConfirms) {
  const std::string text = "Royalty: 15 % overall. Streaming in France pays 20 % and 25 %. Rate 12.50 % digital.";
  // Gives the byte range of the first occurrence, end excluded. The words must occur in the text,
  // since a failed search is not caught here.
  const auto where = [&](std::string_view words) {
    const std::size_t start = text.find(words);
    return std::pair{start, start + words.size()};
  };
  store_text(kDocument, json{{"text", text}});
  const auto [a0, a1] = where("15 %");
  const auto [b0, b1] = where("20 %");
  const auto [c0, c1] = where("12.50 %");
  // Both "any" makes 15 % the main rate. "france" is read as "home", so the later 25 % repeats a
  // pair already taken: the first rate stays and the second becomes a note. "12,5 %" and the
  // passage "12.50 %" both mean 1250 and so agree. "15 to 18 %" holds two numbers, so its row
  // stays without a rate. The last entry shows up in neither the rates nor the notes.
  suggest("s-1", json{{"kind", "artist"},
                      {"parties", json::array({json{{"role", "licensor"}, {"name", "Label"}},
                                               json{{"role", "artist"}, {"name", at("Ana Lys", 0, 0)}}})},
                      {"signature_date", "2024-03-01"},
                      {"royalty_rates", json::array({
                                            json{{"channel", "any"}, {"territory", "any"}, {"percent", at("15 %", a0, a1)}},
                                            json{{"channel", "streaming"}, {"territory", "france"}, {"percent", at("20 %", b0, b1)}},
                                            json{{"channel", "streaming"}, {"territory", "home"}, {"percent", "25 %"}},
                                            json{{"channel", "download"}, {"territory", "any"}, {"percent", at("12,5 %", c0, c1)}},
                                            json{{"channel", "sync"}, {"territory", "any"}, {"percent", "15 to 18 %"}},
                                            json{{"channel", "other"}, {"territory", "worldwide"}, {"percent", "9 %"}},
                                        })}});
  const json form = prefill("s-1");
  EXPECT_EQ(form["suggestion"], "s-1");
  EXPECT_EQ(form["kind"], "artist");
  // The licensor is passed over although it comes first; the name is taken from the artist's role,
  // even with an empty range in the text.
  EXPECT_EQ(form["artist"], "Ana Lys");
  // From "contrat_licence--2024.pdf" the extension is dropped, and each run of underscores or
  // hyphens becomes one space.
  EXPECT_EQ(form["reference"], "contrat licence 2024");
  EXPECT_EQ(form["signed"], "2024-03-01");
  EXPECT_EQ(form["month"], "");
  EXPECT_EQ(form["rate"], 1500);
  EXPECT_EQ(form["rateQuote"], "15 %");
  // The quote is the wording of the passage where there is one, hence "12.50 %" and not the
  // suggested "12,5 %".
  EXPECT_EQ(form["rates"], json::parse(R"([
      {"channel":"streaming","territory":"home","rate":2000,"quote":"20 %"},
      {"channel":"download","territory":null,"rate":1250,"quote":"12.50 %"},
      {"channel":"sync","territory":null,"rate":null,"quote":null}])"));
  EXPECT_EQ(form["advance"], nullptr);
  EXPECT_EQ(form["notes"], json::parse(R"([
      {"code":"duplicate_rate","channel":"streaming","territory":"home","rate":2500},
      {"code":"rate_unread","channel":"sync","territory":null,"value":"15 to 18 %"}])"));
}

TEST_F(DocumentsTest, PrefillNotesARateWhosePassageSaysAnotherNumber) {
  const std::string text = "pays 10 % (ten per cent) on all sales";
  store_text(kDocument, json{{"text", text}});
  // Bytes 5 to 24 are "10 % (ten per cent)", which says 1000 while the value reads 1250. Neither
  // is taken over; the note carries both. The main rate fails for another reason: 120 % is more
  // than the whole.
  suggest("s-1", json{{"royalty_rates", json::array({json{{"channel", "streaming"}, {"territory", "export"},
                                                          {"percent", at("12,5 %", 5, 24)}},
                                                     json{{"channel", "any"}, {"territory", "any"}, {"percent", "120 %"}}})}});
  const json form = prefill("s-1");
  EXPECT_EQ(form["rate"], nullptr);
  EXPECT_EQ(form["rates"][0]["rate"], nullptr);
  EXPECT_EQ(form["notes"], json::parse(R"([
      {"code":"rate_differs","channel":"streaming","territory":"export","said":1000,"read":1250},
      {"code":"rate_unread","channel":null,"territory":null,"value":"120 %"}])"));
}

TEST_F(DocumentsTest, PrefillTakesTheFirstAdvanceWhenItsCurrencyAndAmountAgree) {
  const std::string text = "An advance of 10 000 euros is paid on signature.";
  store_text(kDocument, json{{"text", text}});
  const std::size_t start = text.find("10 000");
  // Twelve bytes cover "10 000 euros". The value has a euro sign instead of the word, yet both
  // give 10000, which the form holds as 1000000 cents.
  const json advance{{"amount", at("10 000 \u20ac", start, start + 12)}, {"currency", "EUR"}, {"recoupable", true}};
  suggest("s-1", json{{"kind", "producer"},
                      {"parties", json::array({json{{"role", "artist"}, {"name", "Ana"}}})},
                      {"signature_date", json{{"value", "2024-03-01"}}},
                      {"advances", json::array({advance, json::object(), json::object()})},
                      {"cross_collateralised", {{"value", true}}}});
  const json form = prefill("s-1");
  EXPECT_EQ(form["kind"], "points");
  EXPECT_EQ(form["artist"], "Ana");
  EXPECT_EQ(form["advance"], 1000000);
  // The month of the advance comes from the signature date, which is accepted here as an object
  // without offsets.
  EXPECT_EQ(form["month"], "2024-03");
  // Three advances were suggested and only the first is used, so the count is the two left over,
  // although both are empty objects.
  EXPECT_EQ(form["notes"], json::parse(R"([{"code":"no_main_rate"},{"code":"more_advances","count":2},
                                           {"code":"cross_collateralised"}])"));
}

TEST_F(DocumentsTest, PrefillTellsWhyAnAdvanceIsNotTakenOver) {
  struct Case {
    json advance;
    json note;
  };
  // Each case fails one condition: another currency, no currency (noted as an empty text), not
  // recoupable, then an amount that is abbreviated, zero or two numbers.
  const std::vector<Case> cases = {
      {json{{"amount", "1 000"}, {"currency", "USD"}}, json{{"code", "advance_currency"}, {"currency", "USD"}}},
      {json{{"amount", "1 000"}}, json{{"code", "advance_currency"}, {"currency", ""}}},
      {json{{"amount", "1 000"}, {"currency", "EUR"}, {"recoupable", false}}, json{{"code", "advance_not_recoupable"}}},
      {json{{"amount", "10k \u20ac"}, {"currency", "EUR"}}, json{{"code", "advance_unread"}}},
      {json{{"amount", "0"}, {"currency", "EUR"}}, json{{"code", "advance_unread"}}},
      {json{{"amount", "1 000 or 2 000"}, {"currency", "EUR"}}, json{{"code", "advance_unread"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advance.dump());
    // A fresh id per case gives each one its own suggestion row instead of changing the one
    // before.
    const std::string id = "s-" + std::to_string(++n);
    suggest(id, json{{"signature_date", "2024-3-1"}, {"advances", json::array({c.advance})}});
    const json form = prefill(id);
    EXPECT_EQ(form["advance"], nullptr);
    EXPECT_EQ(form["signed"], "");
    // The first note is about the missing main rate, since no rates are suggested; the one on the
    // advance follows it. The date "2024-3-1" lacks its zeros, so `signed` stays empty without a
    // note of its own.
    ASSERT_EQ(form["notes"].size(), 2u);
    EXPECT_EQ(form["notes"][1], c.note);
  }
}

TEST_F(DocumentsTest, PrefillAnswersNullForAnotherKindOrNoRow) {
  suggest("s-key", json::object(), "key_date");
  // The row exists but its kind is not "contract_terms". That and a missing row both answer null,
  // and prefill() itself expects that neither is an error.
  EXPECT_EQ(prefill("s-key"), nullptr);
  EXPECT_EQ(prefill("s-none"), nullptr);
}

}  // namespace
}  // namespace tallyhand::contracts
