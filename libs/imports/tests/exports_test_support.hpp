// A real workspace for the tests of the exports: the period records' database fixture (rows
// committed through the store, frozen as issuing freezes them) with a blob store beside it, and
// builders for the rows and files the exports read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/key.hpp"
#include "periods/tests/periods_test_support.hpp"
#include "reports/zip.hpp"
#include "store/blob.hpp"
#include "store/read.hpp"
#include "store/tests/blob_fixture.hpp"

namespace tallyhand::imports::testing {

using nlohmann::json;

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One line of a lines blob with the required members and those given in `extra`.
inline json line_json(std::uint32_t row, json extra = json::object()) {
  json line{{"row_no", row},          {"kind", "sale"},         {"sale_month", {{"year", 2025}, {"month", 3}}},
            {"territory", "home"},   {"channel", "streaming"}, {"usage", "subscription"},
            {"product_level", "track"}, {"quantity", "1"},     {"net", "0.50"},
            {"currency", "EUR"}};
  for (auto& [key, value] : extra.items()) line[key] = value;
  return line;
}

// The entries of an archive: names in order and each one's content.
struct ZipEntries {
  std::vector<std::string> names;
  std::vector<std::string> contents;

  const std::string* content(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return &contents[i];
    }
    return nullptr;
  }
};

inline ZipEntries read_zip(std::span<const std::uint8_t> bytes) {
  ZipEntries entries;
  auto archive = reports::ZipArchive::open(bytes);
  EXPECT_TRUE(archive.has_value());
  if (!archive) return entries;
  entries.names = archive->raw_names();
  for (std::uint64_t i = 0; i < archive->size(); ++i) {
    auto member = archive->open_member(i);
    EXPECT_TRUE(member.has_value());
    auto content = member->read_up_to(1 << 24);
    EXPECT_TRUE(content.has_value());
    entries.contents.push_back(content ? text_of(*content) : std::string());
  }
  return entries;
}

class ExportsTest : public store::testing::WithBlobStore<periods::testing::PeriodsDbTest> {
 protected:
  const std::filesystem::path& dir() const { return dir_; }

  // A frozen "report" row whose lines blob holds `lines`; `file` is the report file as received.
  void put_report(std::string_view id, std::optional<std::string> name, const json& lines,
                  const std::optional<std::string>& file = std::nullopt) {
    json import{{"lines_blob", put_bytes(lines.dump())}, {"distributor", "Azur"}};
    if (name) import["name"] = *name;
    if (file) import["file_blob"] = put_bytes(*file);
    put_frozen("report", id, "import", import);
  }

  // Changes committed as the document pipeline commits what it finds (suggestions' proposals).
  void commit_derived(const std::vector<store::RowChange>& changes) {
    const store::OpAuthor author{store::OpAuthor::Kind::pipeline, "1"};
    const int count = ++derived_;
    auto committed = store::commit_changes(db(), pipeline_, store::Stream::derived, author, "pipeline.find",
                                           1'700'000'000'000 + count, changes,
                                           store::testing::counting_random(static_cast<std::uint8_t>(count)));
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }

  // An attachment of a received message whose content is kept on this computer.
  void keep_attachment(std::string_view hash, std::optional<std::string_view> name, std::string_view content,
                       int position = 0) {
    const std::string blob = put_bytes(content);
    auto insert = db().prepare(
        "INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) "
        "VALUES ('raw', ?1, ?2, 'application/pdf', ?3, ?4, ?5)");
    ASSERT_TRUE(insert.has_value());
    insert->bind_int(1, position);
    if (name) {
      insert->bind_text(2, *name);
    } else {
      insert->bind_null(2);
    }
    insert->bind_int(3, static_cast<std::int64_t>(content.size()));
    insert->bind_text(4, hash);
    insert->bind_text(5, blob);
    ASSERT_TRUE(insert->run().has_value());
  }

 private:
  store::DeviceIdentity pipeline_ = store::testing::test_identity(store::testing::id16(1), 4);
  int derived_ = 0;
};

}  // namespace tallyhand::imports::testing
