// A real workspace for the pulse's tests: the desk's database fixture (rows committed through the
// store, frozen as issuing freezes them) with a blob store for statement snapshots and PDFs, and
// builders for the rows the views read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/key.hpp"
#include "desk/tests/desk_test_support.hpp"
#include "store/blob.hpp"
#include "store/tests/blob_fixture.hpp"

namespace tallyhand::pulse::testing {

using nlohmann::json;

inline json month_json(int year, int month) { return json{{"year", year}, {"month", month}}; }

class PulseDbTest : public store::testing::WithBlobStore<desk::testing::DeskDbTest> {
 protected:
  // Commits one action under its name at `time_ms`.
  void commit_at(std::string_view action, std::uint64_t time_ms, const std::vector<store::RowChange>& changes,
                 store::Stream stream = store::Stream::authored) {
    const store::OpAuthor author{
        stream == store::Stream::authored ? store::OpAuthor::Kind::user : store::OpAuthor::Kind::pipeline, "tester"};
    auto committed = store::commit_changes(db(), identity_, stream, author, action, time_ms, changes);
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }

  // A report stored as the import stores it: "report.import" puts the row (with the "replaced"
  // event on the report it replaces), "report.lock" freezes it.
  void import_at(std::string_view id, std::uint64_t time_ms, json import,
                 std::optional<std::string> replaces = std::nullopt) {
    std::vector<store::RowChange> changes{
        store::RowChange::put("report", std::string(id), {{"import", std::move(import)}})};
    if (replaces) {
      changes.push_back(store::RowChange::event("lifecycle_event", "report:" + *replaces, "replaced",
                                                json{{"by", std::string(id)}}));
    }
    commit_at("report.import", time_ms, changes);
    commit_at("report.lock", time_ms,
              {store::RowChange::freeze("report", std::string(id), read("report", id)->content)});
  }

  void name_account(std::string_view id, std::string_view name) { put("account", id, "identity", json{{"name", name}}); }

  // A frozen statement row; `figures` become its snapshot's account object.
  void put_statement(std::string_view id, json group, const std::optional<json>& figures = std::nullopt) {
    if (figures) group["snapshot_blob"] = put_bytes(json{{"statement", *figures}}.dump());
    put_frozen("statement", id, "statement", group);
  }

  // A ledger entry booked to an account.
  void book(std::string_view id, std::string_view account, std::string_view kind, std::string_view amount,
            int year, int month, std::string_view recoupable = "1") {
    put("ledger_entry", id, "entry",
        json{{"target", {{"account", account}}},
             {"kind", kind},
             {"amount", amount},
             {"booked", month_json(year, month)},
             {"recoupable", recoupable}});
  }
};

}  // namespace tallyhand::pulse::testing
