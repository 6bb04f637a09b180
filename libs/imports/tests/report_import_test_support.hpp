// A real workspace for the tests of the report import: the imports' database fixture with a
// blob store beside it, the example distributor's report as the built-in template reads it, and
// the workspace handle the import takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/key.hpp"
#include "imports/report_import.hpp"
#include "imports/tests/imports_test_support.hpp"
#include "reports/builtin_template.hpp"
#include "store/blob.hpp"
#include "store/tests/blob_fixture.hpp"

namespace tallyhand::imports::testing {

// A report in the example format: `rows` are the lines between the header and the total row
// (which is written when `total` is given).
inline std::string example_report(const std::vector<std::string>& rows, std::optional<std::string> total) {
  std::string text = "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";
  for (const std::string& row : rows) text += row + "\n";
  if (total) text += "Total;;;;;;" + *total + ";\n";
  return text;
}

// The example's own report: two lines of one recording, March and April 2026, 467.81 EUR.
inline std::string march_april_report() {
  return example_report({"2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;468,50;EUR",
                         "2026-04;FR-Z03-26-00001;iTunes;FR;Remboursement;-1;-0,69;EUR"},
                        "467,81");
}

class ReportImportTest : public store::testing::WithBlobStore<ImportsDbTest> {
 protected:
  ImportWorkspace workspace() { return ImportWorkspace{db(), blobs(), identity_}; }
  std::span<const reports::Template> templates() { return reports::builtin_templates(); }

  // A request for the file `text` under the report id `id`; the text must outlive the import.
  ImportRequest request(std::string_view id, const std::string& text) {
    ImportRequest made;
    made.id = std::string(id);
    made.name = std::string(id) + ".csv";
    made.file = bytes(text);
    made.author = "ana";
    made.now_ms = next_time();
    return made;
  }

  ImportResult<ImportOutcome> import(const ImportRequest& made) {
    return import_with_known_format(workspace(), made, templates());
  }

  // The refusal an import ended with, or nothing when it did not end with one.
  static std::optional<ImportRefusal> refusal_of(const ImportResult<ImportOutcome>& result) {
    if (result) return std::nullopt;
    if (const auto* refusal = std::get_if<ImportRefusal>(&result.error())) return *refusal;
    return std::nullopt;
  }
  static std::string failure_of(const ImportResult<ImportOutcome>& result) {
    if (result) return "imported";
    if (const auto* error = std::get_if<periods::PeriodsError>(&result.error())) return error->message();
    return std::string(report_refusal_code(std::get<ImportRefusal>(result.error()).refusal));
  }

  void add_track(std::string_view id, std::string_view title, std::string_view isrc) {
    store::Groups groups;
    groups.emplace("identity", json{{"title", title}});
    groups.emplace("codes", json{{"isrc", isrc}});
    commit({store::RowChange::put("track", std::string(id), std::move(groups))});
  }

  // A suggestion of the document pipeline (its "proposal" names the document by its hash) whose
  // attachment, `content`, is kept on this computer under `name`.
  void suggest_attachment(std::string_view suggestion, std::string_view hash, std::string_view name,
                          std::string_view content) {
    auto blob = store::put_blob(blobs(), bytes(content));
    ASSERT_TRUE(blob.has_value());
    auto insert = db().prepare(
        "INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) "
        "VALUES ('raw', 0, ?1, 'text/csv', ?2, ?3, ?4)");
    ASSERT_TRUE(insert.has_value());
    insert->bind_text(1, name);
    insert->bind_int(2, static_cast<std::int64_t>(content.size()));
    insert->bind_text(3, hash);
    insert->bind_text(4, *blob);
    ASSERT_TRUE(insert->run().has_value());
    const store::RowChange proposal = store::RowChange::put(
        "suggestion", std::string(suggestion), {{"proposal", json{{"kind", "report"}, {"document", hash}}}});
    auto committed = store::commit_changes(db(), pipeline_, store::Stream::derived,
                                           store::OpAuthor{store::OpAuthor::Kind::pipeline, "1"}, "pipeline.find",
                                           next_time(), std::span(&proposal, 1));
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }

  std::vector<std::string> events_of(std::string_view report) {
    auto events = store::read_events(db(), "lifecycle_event", "report:" + std::string(report));
    EXPECT_TRUE(events.has_value());
    std::vector<std::string> kinds;
    if (events) {
      for (const store::Event& event : *events) kinds.push_back(event.kind + " " + event.value.dump());
    }
    return kinds;
  }

 private:
  store::DeviceIdentity pipeline_ = store::testing::test_identity(store::testing::id16(7), 8);
};

}  // namespace tallyhand::imports::testing
