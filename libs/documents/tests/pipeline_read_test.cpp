/*
 * Runs the "doc.read" step on a real workspace database and blob store. A test attaches a file to
 * a message, the fixture queues and claims its job, and run_pipeline_read turns the file into a
 * report suggestion, a stored document, an unsupported entry or a dead job. The results are read
 * back from the local tables, from the rows kept in ws_row and from any classification job queued
 * next. The fixture keeps the last claimed job, so that a test can run it again and check that
 * nothing is doubled. The last tests call the suggestion and consent functions directly.
 */
#include "documents/pipeline_read.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <fmt/core.h>

#include "base/blake3.hpp"
#include "documents/suggestions.hpp"
#include "documents/tests/document_fixtures.hpp"
#include "documents/tests/documents_test_support.hpp"
#include "reports/builtin_template.hpp"
#include "reports/template_store.hpp"
#include "store/read.hpp"
#include "store/search.hpp"
#include "store/tests/blob_fixture.hpp"
#include "store/tests/two_devices.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::documents {
namespace {

using nlohmann::json;
using testing::Rows;

// A report the built-in template recognises, with French number forms such as 120 000 and 468,50.
// Its total line agrees with the single sale above it.
constexpr const char* kReport =
    "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
    "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;468,50;EUR\n"
    "Total;;;;;;468,50;\n";

// The same sales in a format only a taught template knows.
constexpr const char* kTaughtReport =
    "Periode|Code|Boutique|Genre|Montant|Monnaie\n"
    "2026-03|FRZ032600001|Spotify|Stream|468.50|EUR\n";

// A language guess the test sets.
class SetDetector final : public LanguageDetector {
 public:
  // The text is ignored. While guess is empty, the document's language ends up NULL, which is what
  // the tests that set no guess expect.
  std::optional<LanguageGuess> detect(std::string_view) const override { return guess; }
  std::optional<LanguageGuess> guess;
};

// Adds to the database and blob store what a pipeline run takes from outside: a device identity, a
// language detector and a clock that moves only when a test runs a job or commits.
class PipelineRead : public store::testing::WithBlobStore<testing::DocumentsDbTest> {
 protected:
  void SetUp() override {
    WithBlobStore::SetUp();
    identity_.emplace(store::testing::test_identity(store::testing::id16(1), 2));
  }

  // An attachment of a message of mailbox m1, its file kept as a blob; answers the document id.
  std::string attach(std::string_view name, std::string_view bytes, std::string_view mime = "application/octet-stream") {
    // The document id is the BLAKE3 hash of the bytes, so equal bytes give the same document
    // whatever the file name. A test that needs a second document has to change the content.
    const std::string hash = base::blake3_hex(bytes);
    const std::string blob = put_bytes(bytes);
    // The counter gives each message its own uid and raw hash. The newest message can thus be
    // named as "raw-" plus messages_, which the evidence checks rely on.
    const std::string raw = "raw-" + std::to_string(++messages_);
    exec("INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, sender, subject, sent_at, size, label,"
         " reason, stage, raw_hash, raw_blob) VALUES ('m1', 'INBOX', 1, " +
         std::to_string(messages_) + ", 'thread', 'ana@example.org', 'Statement', 1700000000, 10, 'admin', 'r',"
         " 'fetched', '" + raw + "', NULL)");
    attach_row(raw, name, mime, bytes.size(), hash, blob);
    return hash;
  }
  // Apart from attach so that a test can store a blob id that names no blob. It returns void
  // because gtest's ASSERT macros need that; a failed one leaves this helper, not the calling
  // test.
  void attach_row(const std::string& raw, std::string_view name, std::string_view mime, std::size_t size,
                  const std::string& hash, const std::string& blob) {
    auto insert = db().prepare("INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob)"
                               " VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6)");
    insert->bind_text(1, raw).bind_text(2, name).bind_text(3, mime).bind_int(4, static_cast<std::int64_t>(size));
    insert->bind_text(5, hash).bind_text(6, blob);
    ASSERT_TRUE(insert->run().has_value());
    ASSERT_TRUE(store::register_blob(db(), blob, size, false).has_value());
  }

  // Enqueues and claims the document's "doc.read" and runs the step.
  std::expected<void, PipelineError> run(const std::string& document) {
    (void)enqueue_job(db(), "doc.read", document, 1);
    // Asking for "doc.read" alone keeps the claim from taking an "ai.classify" job that an earlier
    // run in the same test left queued. Time 0 is enough, since a new job has a not_before of 0.
    const std::vector<std::string_view> kinds = {"doc.read"};
    auto job = claim_next_job(db(), 0, "m1", kinds);
    EXPECT_TRUE(job.has_value() && job->has_value());
    // The expectation above has already failed the test; the error merely gives the caller
    // something to return without dereferencing an empty job.
    if (!job || !*job) return std::unexpected(PipelineError::rejected());
    // Stored before the step runs, so that rerun works whatever the outcome was.
    last_job_ = **job;
    const PipelineContext context{blobs(), *identity_, reports::builtin_templates(), nullptr, ++now_, detector_};
    return run_pipeline_read(db(), context, **job);
  }
  // Runs the job again from "running", as the worker's next start would.
  std::expected<void, PipelineError> rerun() {
    // Enqueueing again would not help, because a done or dead job keeps its state and cannot be
    // claimed. The state is set by hand and the step gets the job as it was first claimed, so
    // attempts does not rise.
    exec("UPDATE local_job SET state = 'running' WHERE id = " + std::to_string(last_job_.id));
    const PipelineContext context{blobs(), *identity_, reports::builtin_templates(), nullptr, ++now_, detector_};
    return run_pipeline_read(db(), context, last_job_);
  }

  Rows job_state(const std::string& document) {
    return rows("SELECT state, last_error FROM local_job WHERE kind = 'doc.read' AND target = '" + document + "'");
  }
  // The expected rows depend on this column order. The text blob is reduced to 1 or 0, for stored
  // or not, so that no test has to know its id.
  Rows local_document(const std::string& document) {
    return rows("SELECT kind, language, pages, needs_ocr, text_blob IS NOT NULL, version FROM local_document WHERE hash = '" +
                document + "'");
  }
  // A row that does not exist comes back as empty groups, so a test checks for absence with
  // empty() and for content with at().
  store::Groups row(std::string_view table, std::string_view id) {
    auto found = store::read_row(db(), table, id);
    EXPECT_TRUE(found.has_value());
    return found && *found ? (*found)->groups : store::Groups{};
  }
  std::string count(std::string_view table) {
    return scalar(std::string("SELECT count(*) FROM ws_row WHERE tbl = '") + std::string(table) + "'");
  }

  // Stores a template as a mapping row, freezes it and, if asked, records that it was forgotten.
  // It starts from a copy of the first built-in template, which supplies the fields not set here.
  void teach_format(std::string_view mapping_id, bool forgotten) {
    reports::Template tmpl = reports::builtin_templates().front();
    tmpl.id = "boutique-taught";
    tmpl.distributor = "Boutique";
    // The headings are those of kTaughtReport. "Genre" feeds two columns, the sales type and the
    // line kind, which is why six headings fill seven entries.
    tmpl.columns = {{reports::ReportColumn::sale_period, {"Periode"}}, {reports::ReportColumn::isrc, {"Code"}},
                    {reports::ReportColumn::store, {"Boutique"}},      {reports::ReportColumn::sales_type, {"Genre"}},
                    {reports::ReportColumn::line_kind, {"Genre"}},     {reports::ReportColumn::net, {"Montant"}},
                    {reports::ReportColumn::currency, {"Monnaie"}}};
    // The taught report has no total line, so a control total or dropped columns inherited from
    // the built-in template would not fit it.
    tmpl.control_total.reset();
    tmpl.drop_columns.clear();
    auto stored = reports::template_to_json(tmpl);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    commit_user({store::RowChange::put("mapping", std::string(mapping_id), {{"template", *stored}})});
    // The freeze takes the row's current content, which exists only after the first commit, so the
    // row is read back between the two.
    auto current = store::read_row(db(), "mapping", mapping_id);
    commit_user({store::RowChange::freeze("mapping", std::string(mapping_id), (*current)->content)});
    if (forgotten) {
      commit_user({store::RowChange::event("lifecycle_event", "mapping:" + std::string(mapping_id), "forgotten",
                                           json::object())});
    }
  }
  // Commits as the user "ana" in the authored stream, as a person's own edit would be. What the
  // pipeline derives cannot be written this way: the suggestion test below sees a proposal
  // refused.
  void commit_user(const std::vector<store::RowChange>& changes) {
    auto committed = store::commit_changes(db(), *identity_, store::Stream::authored,
                                           store::OpAuthor{store::OpAuthor::Kind::user, "ana"}, "test", ++now_, changes);
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }

  std::optional<store::DeviceIdentity> identity_;
  SetDetector detector_;
  // Raised before each run and each commit_user, so later work carries a later time.
  std::uint64_t now_ = 1'000;
  int messages_ = 0;
  Job last_job_;
};

TEST_F(PipelineRead, TextDocumentEndToEnd) {
  // The CRLF breaks and the run of three spaces are there to be normalised: the stored text has
  // plain line breaks and one space. The size in the file group still counts these original bytes.
  const std::string body = "Contrat de licence\r\n\r\nentre le label   Azur et l'artiste Lune.";
  const std::string document = attach("contrat.txt", body, "text/plain");
  detector_.guess = LanguageGuess{"fr", 0.97};
  ASSERT_TRUE(run(document).has_value());

  EXPECT_EQ(job_state(document), (Rows{{"done", "NULL"}}));
  EXPECT_EQ(local_document(document), (Rows{{"text", "fr", "1", "0", "1", "1"}}));
  const std::string text = "Contrat de licence\n\nentre le label Azur et l'artiste Lune.";
  auto blob = store::read_blob(blobs(), scalar("SELECT text_blob FROM local_document"));
  ASSERT_TRUE(blob.has_value());
  // The page entry holds the page number, start, end and a flag. Its end counts each line break as
  // one byte, although the JSON writes it as a backslash and an n.
  EXPECT_EQ(std::string(blob->begin(), blob->end()),
            "{\"pages\":[[1,0," + std::to_string(text.size()) + ",false]],\"text\":\"" +
                "Contrat de licence\\n\\nentre le label Azur et l'artiste Lune.\"}");
  // The extracted text stays unpinned, unlike the file behind a report suggestion in the next
  // test.
  EXPECT_EQ(scalar("SELECT pinned FROM local_blob WHERE id = (SELECT text_blob FROM local_document)"), "0");

  auto hits = store::search_workspace(db(), "artiste", 10);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].kind, "document");
  EXPECT_EQ((*hits)[0].ref, document);
  EXPECT_EQ((*hits)[0].title, "contrat.txt");

  const auto groups = row("document", document);
  EXPECT_EQ(groups.at("file"), (json{{"hash", document}, {"mime", "text/plain"}, {"name", "contrat.txt"},
                                     {"size", body.size()}}));
  // Here needs_ocr is a list of page numbers, empty for this text, while local_document keeps a
  // plain 0.
  EXPECT_EQ(groups.at("reading"),
            (json{{"kind", "text"}, {"language", "fr"}, {"needs_ocr", json::array()}, {"pages", 1}}));
  EXPECT_EQ(rows("SELECT kind, target, priority, version, state FROM local_job WHERE kind = 'ai.classify'"),
            (Rows{{"ai.classify", document, "1", "1", "queued"}}));
  EXPECT_EQ(count("suggestion"), "0");

  // Idempotent: the same rows once more, no second job.
  ASSERT_TRUE(rerun().has_value());
  EXPECT_EQ(job_state(document), (Rows{{"done", "NULL"}}));
  // One "doc.read" and one "ai.classify". The rerun enqueues the classification again, but the
  // same kind and target add no row.
  EXPECT_EQ(scalar("SELECT count(*) FROM local_job"), "2");
  EXPECT_EQ(scalar("SELECT count(*) FROM local_search"), "1");
  EXPECT_EQ(row("document", document).at("reading")["kind"], "text");
}

TEST_F(PipelineRead, CsvInTheExampleFormatBecomesAReportSuggestion) {
  const std::string document = attach("ventes-mars.csv", kReport, "text/csv");
  ASSERT_TRUE(run(document).has_value());
  EXPECT_EQ(job_state(document), (Rows{{"done", "NULL"}}));
  // A recognised report is stored without pages or text, which is why no classification and no
  // search entry are expected further down.
  EXPECT_EQ(local_document(document), (Rows{{"spreadsheet", "NULL", "0", "0", "0", "1"}}));
  EXPECT_EQ(row("document", document).at("reading"),
            (json{{"distributor", "Exemple Distribution"}, {"kind", "distributor_report"},
                  {"template", "exemple-distribution@v1"}}));
  const auto proposal = row("suggestion", suggestion_key(document, "import_report")).at("proposal");
  EXPECT_EQ(proposal, (json{{"document", document},
                            {"kind", "import_report"},
                            {"payload", {{"distributor", "Exemple Distribution"}, {"template", "exemple-distribution@v1"}}},
                            {"pipeline_version", 1}}));
  // The evidence: the message that carried it, and the file pinned.
  EXPECT_EQ(row("evidence_message", "raw-1").at("envelope"),
            (json{{"from", "ana@example.org"}, {"raw_blob", nullptr}, {"sent_at", 1700000000}, {"subject", "Statement"},
                  {"thread_key", "thread"}}));
  EXPECT_EQ(scalar("SELECT pinned FROM local_blob WHERE id = (SELECT blob FROM local_attachment)"), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM local_job WHERE kind = 'ai.classify'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM local_search"), "0");
  ASSERT_TRUE(rerun().has_value());
  // The suggestion's id is derived from the document and the kind, so the rerun lands on the same
  // row.
  EXPECT_EQ(count("suggestion"), "1");
}

TEST_F(PipelineRead, AReportWhoseAmountsTheImportRefusesSaysSoOnItsSuggestion) {
  // Counted in hundredths, 90071992547409,92 is 9007199254740992, or 2 to the power of 53, one
  // past the largest accepted value. Each 45035996273704,96 is half of that and passes alone, but
  // the two together reach it. The report further down has ,95 and ,96, whose sum is one hundredth
  // lower, and is accepted.
  const std::string header = "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";
  // A line past the exact range, and two lines within it whose sum is not.
  const std::vector<std::string> refused = {
      header + "2026-03;FR-Z03-26-00001;Spotify;FR;Stream;1;90071992547409,92;EUR\n",
      header + "2026-03;FR-Z03-26-00001;Spotify;FR;Stream;1;45035996273704,96;EUR\n" +
          "2026-03;FR-Z03-26-00002;Spotify;FR;Stream;1;45035996273704,96;EUR\n"};
  for (const std::string& text : refused) {
    const std::string document = attach("enorme-" + std::to_string(messages_) + ".csv", text, "text/csv");
    ASSERT_TRUE(run(document).has_value());
    const auto proposal = row("suggestion", suggestion_key(document, "import_report")).at("proposal");
    // Reading with a default makes a missing problem show up as a failed comparison with the
    // file's text, not as an exception.
    EXPECT_EQ(proposal.at("payload").value("problem", ""), "report_amounts_too_large") << text;
    EXPECT_EQ(proposal.at("payload").at("distributor"), "Exemple Distribution");
  }
  // At the top of the range the report is an ordinary one.
  const std::string top = attach("haut.csv", header + "2026-03;FR-Z03-26-00001;Spotify;FR;Stream;1;45035996273704,95;EUR\n" +
                                                 "2026-03;FR-Z03-26-00002;Spotify;FR;Stream;1;45035996273704,96;EUR\n",
                                 "text/csv");
  ASSERT_TRUE(run(top).has_value());
  EXPECT_FALSE(row("suggestion", suggestion_key(top, "import_report")).at("proposal").at("payload").contains("problem"));
}

// Reading a report reserves the reader's text range for the rest of the process; a contract's
// PDF read after it is read as well as before (its reading's memory cap bounds what it adds).
TEST_F(PipelineRead, APdfAfterAReportIsStillRead) {
  const std::string report = attach("ventes-mars.csv", kReport, "text/csv");
  ASSERT_TRUE(run(report).has_value());
  const auto pdf = testing::make_pdf({testing::text_page({"Contrat d'artiste entre le label et Lou Amar."})});
  const std::string document = attach("contrat.pdf", std::string(pdf.begin(), pdf.end()), "application/pdf");
  ASSERT_TRUE(run(document).has_value());
  EXPECT_EQ(job_state(document), (Rows{{"done", "NULL"}}));
  EXPECT_EQ(row("document", document).at("reading")["kind"], "pdf");
}

// A document that came and could not be read (locked by a password, its text unreadable, or no
// text at all) is suggested to the label as such, with its file's name, so that it is not lost.
TEST_F(PipelineRead, ADocumentThatCouldNotBeReadIsSuggestedAsSuch) {
  TALLYHAND_REQUIRE_TOOL(testing::have_tool("qpdf"), "qpdf is missing (scripts/setup installs it)");
  const auto pdf = testing::make_pdf({testing::text_page({"A confidential contract between the label and Lune."})});
  const auto plain = dir_ / "plain.pdf";
  const auto locked = dir_ / "locked.pdf";
  testing::write_file_bytes(plain, pdf);
  // The first password is the one needed to open the file. With an owner password alone the PDF
  // would still open and its text could be read.
  const auto command = fmt::format("qpdf --encrypt user owner 256 -- '{}' '{}'", plain.string(), locked.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto locked_bytes = testing::read_file_bytes(locked);
  // Sixty bytes keep the header but lose the end of the file, where a PDF's cross-reference table
  // and trailer stand.
  const auto cut = std::vector<std::uint8_t>(pdf.begin(), pdf.begin() + 60);
  // The page itself is well formed and holds three spaces, so reading succeeds without finding
  // text. That is why this job ends done while the other two end dead.
  const auto blank = testing::make_pdf({testing::text_page({"   "})});
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
    Rows job;
  };
  const std::vector<Case> cases = {
      {"contrat-verrouille.pdf", std::string(locked_bytes.begin(), locked_bytes.end()), "encrypted", {{"dead", "unreadable_document"}}},
      {"contrat-coupe.pdf", std::string(cut.begin(), cut.end()), "unreadable", {{"dead", "unreadable_document"}}},
      {"contrat-scan.pdf", std::string(blank.begin(), blank.end()), "blank", {{"done", "NULL"}}},
  };
  for (const Case& c : cases) {
    const std::string document = attach(c.name, c.bytes, "application/pdf");
    ASSERT_TRUE(run(document).has_value()) << c.name;
    EXPECT_EQ(job_state(document), c.job) << c.name;
    const auto suggestion = row("suggestion", suggestion_key(document, "unreadable_document"));
    ASSERT_FALSE(suggestion.empty()) << c.name;
    EXPECT_EQ(suggestion.at("proposal").at("payload"), (json{{"name", c.name}, {"reason", c.reason}})) << c.name;
    // With the message that carried it, so that the label can open it from its mail.
    EXPECT_FALSE(row("evidence_message", "raw-" + std::to_string(messages_)).empty()) << c.name;
  }
  // A letter read is no such trace.
  const std::string letter = attach("lettre.pdf", std::string(pdf.begin(), pdf.end()), "application/pdf");
  ASSERT_TRUE(run(letter).has_value());
  EXPECT_TRUE(row("suggestion", suggestion_key(letter, "unreadable_document")).empty());
}

TEST_F(PipelineRead, TaughtFrozenMappingUnlessForgotten) {
  teach_format("map-1", false);
  const std::string document = attach("boutique.csv", kTaughtReport, "text/csv");
  ASSERT_TRUE(run(document).has_value());
  EXPECT_EQ(row("document", document).at("reading")["template"], "boutique-taught@v1");
  EXPECT_EQ(count("suggestion"), "1");

  commit_user({store::RowChange::event("lifecycle_event", "mapping:map-1", "forgotten", json::object())});
  // The extra line changes the hash and so makes a new document. The same bytes would name the
  // first one, whose job is already done and could not be claimed.
  const std::string again = attach("boutique-2.csv", std::string(kTaughtReport) + "2026-04|FRZ032600001|Spotify|Stream|1.00|EUR\n",
                                   "text/csv");
  ASSERT_TRUE(run(again).has_value());
  // With the mapping forgotten no template matches, and the CSV is kept as one page of plain text.
  // The suggestion count stays at 1, the one made before.
  EXPECT_EQ(local_document(again), (Rows{{"text", "NULL", "1", "0", "1", "1"}}));
  EXPECT_EQ(count("suggestion"), "1");
}

TEST_F(PipelineRead, OutcomeTable) {
  // No file: no attachment row; a file that was not kept; a blob id that cannot name a blob; a
  // blob gone from the store. Each retires the job; nothing else is written.
  const std::string no_row = std::string(64, 'a');
  exec("INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) VALUES ('r0', 0, 'x', 'y', 1, '" +
       std::string(64, 'b') + "', NULL)");
  const std::string upper = std::string(64, 'c');
  // Sixty-four hex digits, but the last is a capital. attach_row registers this id without an
  // error, so the refusal has to come from the run.
  attach_row("r1", "x.pdf", "application/pdf", 1, upper, std::string(63, 'a') + "A");
  const std::string traversal = std::string(64, 'd');
  attach_row("r2", "x.pdf", "application/pdf", 1, traversal, "../../../../etc/passwd");
  const std::string gone = std::string(64, 'e');
  // A well-formed id under which nothing was ever stored.
  attach_row("r3", "x.pdf", "application/pdf", 1, gone, std::string(64, 'f'));

  struct Case {
    std::string name;
    std::string document;
    Rows job;
    Rows local;
    // Whether a "document" row is expected in ws_row. Unsupported files get a local_document entry
    // without one, and dead jobs get neither.
    bool document_row;
  };
  const auto workbook = testing::make_zip({{"xl/workbook.xml", "<workbook/>"}}, dir_ / "book.xlsx");
  const auto pdf = testing::make_pdf({testing::text_page({"A short letter from the distributor about the March sales."})});
  const auto cut = std::vector<std::uint8_t>(pdf.begin(), pdf.begin() + 60);
  const auto blank = testing::make_pdf({testing::text_page({"   "})});
  const std::string as_text(pdf.begin(), pdf.end());
  // A new distributor's workbook, xlsx or xls: a table no known format reads is no document, and
  // none of its rows goes to the classification.
  const auto cell = [](std::string_view text) { return "<c t=\"inlineStr\"><is><t>" + std::string(text) + "</t></is></c>"; };
  // The smallest workbook with a table in it: the workbook names its sheet by rId1, the
  // relationships part resolves that to sheet1.xml, and inline strings make a shared strings part
  // unnecessary.
  const auto sales = testing::make_zip(
      {{"xl/workbook.xml",
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        "<sheet name=\"Sales\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml",
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row>" + cell("Period") +
            cell("ISRC") + cell("Revenue") + "</row><row>" + cell("2026-05") + cell("FRZ032600003") + cell("5.5") +
            "</row></sheetData></worksheet>"}},
      dir_ / "sales.xlsx");
  const auto xls = testing::read_file_bytes(test::source_dir() + "/libs/reports/tests/fixtures/xlwt_report.xls");
  // read_file_bytes answers a missing file with an empty vector, so without this check a wrong
  // path would pass as an odd document.
  ASSERT_FALSE(xls.empty());
  // The order matters: the checks after the loop refer to entries 7, 8 and 9, the cut, the
  // readable and the blank PDF, so a new case belongs at the end. The files are attached while the
  // list is built, before the first run, and carry the default mime type, so the PDFs are not
  // recognised by it.
  const std::vector<Case> cases = {
      {"no attachment row", no_row, {{"dead", "no_such_file"}}, {}, false},
      {"file not kept", std::string(64, 'b'), {{"dead", "no_such_file"}}, {}, false},
      {"upper-case blob id", upper, {{"dead", "no_such_file"}}, {}, false},
      {"blob id that is a path", traversal, {{"dead", "no_such_file"}}, {}, false},
      {"blob missing", gone, {{"dead", "no_such_file"}}, {}, false},
      {"unsupported workbook", attach("book.xlsx", std::string(workbook.begin(), workbook.end())),
       {{"done", "NULL"}}, {{"unsupported", "NULL", "0", "0", "0", "1"}}, false},
      {"binary bytes that are no table", attach("x.bin", std::string("\x00\x01\x02\xFF\xFE", 5)),
       {{"done", "NULL"}}, {{"unsupported", "NULL", "0", "0", "0", "1"}}, false},
      {"unreadable PDF", attach("cut.pdf", std::string(cut.begin(), cut.end())), {{"dead", "unreadable_document"}}, {},
       false},
      // A PDF is no table (the report reader answers not_a_table): it goes to the document path.
      {"read PDF", attach("letter.pdf", as_text), {{"done", "NULL"}}, {{"pdf", "NULL", "1", "0", "1", "1"}}, true},
      {"blank PDF", attach("blank.pdf", std::string(blank.begin(), blank.end())), {{"done", "NULL"}},
       {{"pdf", "NULL", "1", "1", "1", "1"}}, true},
      {"xlsx no format reads", attach("sales.xlsx", std::string(sales.begin(), sales.end())), {{"done", "NULL"}},
       {{"unsupported", "NULL", "0", "0", "0", "1"}}, false},
      {"xls no format reads", attach("sales.xls", std::string(xls.begin(), xls.end())), {{"done", "NULL"}},
       {{"unsupported", "NULL", "0", "0", "0", "1"}}, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run(c.document).has_value()) << c.name;
    EXPECT_EQ(job_state(c.document), c.job) << c.name;
    EXPECT_EQ(local_document(c.document), c.local) << c.name;
    EXPECT_EQ(row("document", c.document).empty(), !c.document_row) << c.name;
    // Running it again changes nothing.
    const Rows before = rows("SELECT * FROM local_document ORDER BY hash");
    ASSERT_TRUE(rerun().has_value()) << c.name;
    EXPECT_EQ(job_state(c.document), c.job) << c.name;
    // The whole table is compared, so a rerun may neither add a row for this document nor disturb
    // those of earlier cases.
    EXPECT_EQ(rows("SELECT * FROM local_document ORDER BY hash"), before) << c.name;
  }
  // Only the letter has text to classify; the blank PDF is stored without a classification.
  EXPECT_EQ(rows("SELECT target FROM local_job WHERE kind = 'ai.classify'"), (Rows{{cases[8].document}}));
  // Pages count from 1, so the list names the PDF's single page.
  EXPECT_EQ(row("document", cases[9].document).at("reading")["needs_ocr"], json::array({1}));
  // The unreadable PDF and the blank one leave a trace for the label; nothing else is suggested.
  EXPECT_EQ(count("suggestion"), "2");
  EXPECT_FALSE(row("suggestion", suggestion_key(cases[7].document, "unreadable_document")).empty());
  EXPECT_FALSE(row("suggestion", suggestion_key(cases[9].document, "unreadable_document")).empty());
}

TEST_F(PipelineRead, AZipBombIsRefusedWithoutBeingHeld) {
  // 600 MiB of zeros as a report member, past the 512 MiB the report reader unpacks from an
  // archive; and the same archive within the limit, which is read as before.
  const auto bomb = testing::zip_bomb("ventes.csv", 600);
  const auto small = testing::zip_bomb("ventes.csv", 2);
  const std::string document = attach("ventes.zip", std::string(bomb.begin(), bomb.end()));
  const std::string within = attach("petit.zip", std::string(small.begin(), small.end()));
  // Both archives are built and stored by now. Resetting the peak here keeps that work out of the
  // measurement, which covers the run of the large archive alone.
  ASSERT_TRUE(test::reset_peak_memory());
  const std::uint64_t before = test::resident_memory();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(document).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The limit is 64 MiB above the memory held before, far below the 512 MiB the reader may unpack,
  // so the content cannot have been gathered in memory before the refusal.
  EXPECT_LT(test::peak_memory() - before, std::uint64_t{64} << 20);
  EXPECT_EQ(job_state(document), (Rows{{"dead", "archive_too_large"}}));
  EXPECT_TRUE(local_document(document).empty());
  ASSERT_TRUE(run(within).has_value());
  EXPECT_EQ(job_state(within), (Rows{{"done", "NULL"}}));
}

TEST_F(PipelineRead, ADamagedBlobRetiresTheJob) {
  const std::string document = attach("letter.txt", "some words");
  const auto path = store::blob_path(blobs(), scalar("SELECT blob FROM local_attachment"));
  auto bytes = testing::read_file_bytes(path);
  // Flipping one bit keeps the file's length, so the damage can be noticed by its content but not
  // by its size. The job then ends with the same code as for a missing file.
  bytes.back() ^= 1;
  testing::write_file_bytes(path, bytes);
  ASSERT_TRUE(run(document).has_value());
  EXPECT_EQ(job_state(document), (Rows{{"dead", "no_such_file"}}));
}

// The same fixture under its own suite name, for tests that need the database and identity but no
// "doc.read" run.
class Suggestions : public PipelineRead {};

TEST_F(Suggestions, KeyAndEnvelope) {
  // The key is the first 32 hex digits of a hash over four lines: a fixed prefix, the document,
  // the kind and the version 1. The same document and kind therefore give the same row each time.
  EXPECT_EQ(suggestion_key("abc", "request"), base::blake3_hex(std::string_view("suggestion/v1\nabc\nrequest\n1")).substr(0, 32));
  EXPECT_EQ(std::string_view("suggestion/v1\nabc\nrequest\n1").size(), 27u);
  const store::DeviceIdentity& identity = *identity_;
  // No attachment row: the proposal alone.
  ASSERT_TRUE(make_suggestion(db(), identity, 5, "doc-x", "contract_terms", json{{"a", 1}}).has_value());
  // The later time does not enter the key, so this call meets the row of the previous one. Three
  // calls with two kinds leave two suggestions.
  ASSERT_TRUE(make_suggestion(db(), identity, 6, "doc-x", "contract_terms", json{{"a", 1}}).has_value());
  ASSERT_TRUE(make_suggestion(db(), identity, 7, "doc-x", "recoupable_cost", json(nullptr)).has_value());
  EXPECT_EQ(count("suggestion"), "2");
  EXPECT_EQ(count("evidence_message"), "0");
  // The proposal group is derived: a user's commit of it is refused.
  auto refused = store::commit_changes(db(), identity, store::Stream::authored,
                                       store::OpAuthor{store::OpAuthor::Kind::user, "ana"}, "x", 8,
                                       std::vector{group_change("suggestion", "s", "proposal", json::object())});
  EXPECT_FALSE(refused.has_value());
  // A change the store does not accept, here for a table it does not know, comes back as the
  // pipeline's own error of kind rejected.
  EXPECT_EQ(commit_pipeline_change(db(), identity, 9, "x", group_change("no_table", "s", "g", json::object())).error().kind(),
            PipelineError::Kind::rejected);
}

TEST_F(Suggestions, MailboxConsent) {
  // Consent needs accepted to be the boolean true and policy_version the integer 2. The text
  // "true", the fraction 2.0, the older version 1 and a consent that is no object all count as no,
  // while extra fields do no harm.
  const std::vector<std::pair<json, bool>> cases = {
      {json{{"ai_consent", {{"accepted", true}, {"policy_version", 2}}}}, true},
      {json{{"ai_consent", {{"accepted", true}, {"policy_version", 2}, {"by", "ana"}}}, {"other", 1}}, true},
      {json{{"ai_consent", {{"accepted", true}, {"policy_version", 1}}}}, false},
      {json{{"ai_consent", {{"accepted", true}, {"policy_version", 2.0}}}}, false},
      {json{{"ai_consent", {{"accepted", "true"}, {"policy_version", 2}}}}, false},
      {json{{"ai_consent", {{"accepted", false}, {"policy_version", 2}}}}, false},
      {json{{"ai_consent", "yes"}}, false},
      {json::object(), false},
  };
  int n = 0;
  for (const auto& [sharing, expected] : cases) {
    const std::string id = "mb-" + std::to_string(++n);
    commit_user({store::RowChange::put("mailbox", id, {{"sharing", sharing}})});
    EXPECT_EQ(read_mailbox_sharing(db(), id).value(), expected) << sharing.dump();
  }
  // An unknown mailbox answers false and is not an error, since value() has to succeed here.
  EXPECT_FALSE(read_mailbox_sharing(db(), "no-such-mailbox").value());
  // mb-1 was the first case and had consented, so the false below comes from the removal.
  commit_user({store::RowChange::remove("mailbox", "mb-1")});
  EXPECT_FALSE(read_mailbox_sharing(db(), "mb-1").value());
}

}  // namespace
}  // namespace tallyhand::documents
