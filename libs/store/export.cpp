#include "store/export.hpp"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "store/unicode.hpp"

namespace tallyhand::store {
namespace {

constexpr std::string_view kSearchTable = "local_search";

// The raw key as SQLCipher's key text x'<64 hex digits>', in a buffer that is overwritten with
// '0' characters when it ends.
class RawKeyText {
 public:
  explicit RawKeyText(DatabaseKey key) : buffer_(std::make_unique<char[]>(kSize)) {
    constexpr char kDigits[] = "0123456789abcdef";
    char* out = buffer_.get();
    *out++ = 'x';
    *out++ = '\'';
    for (std::uint8_t b : key) {
      *out++ = kDigits[b >> 4];
      *out++ = kDigits[b & 0x0F];
    }
    *out = '\'';
  }
  RawKeyText(const RawKeyText&) = delete;
  RawKeyText& operator=(const RawKeyText&) = delete;
  ~RawKeyText() {
    volatile char* text = buffer_.get();
    for (std::size_t i = 0; i < kSize; ++i) text[i] = '0';
  }

  const char* data() const noexcept { return buffer_.get(); }
  static constexpr int size() noexcept { return static_cast<int>(kSize); }

 private:
  static constexpr std::size_t kSize = 67;
  std::unique_ptr<char[]> buffer_;
};

// Attaches the target as "export". The path and the key are bound as parameters, so no text of
// either is ever spliced into SQL; the key is bound without a copy (SQLITE_STATIC) from a buffer
// that is wiped once the statement is finalized.
std::expected<void, StoreError> attach_target(WorkspaceDb& source, const std::filesystem::path& target,
                                              DatabaseKey key) {
  RawKeyText key_text(key);
  auto attach = source.prepare("ATTACH DATABASE ?1 AS export KEY ?2");
  if (!attach) return std::unexpected(attach.error());
  attach->bind_text(1, target.native());
  const int rc = sqlite3_bind_text(attach->handle(), 2, key_text.data(), RawKeyText::size(), SQLITE_STATIC);
  if (rc != SQLITE_OK) return std::unexpected(StoreError::database(sqlite3_errstr(rc), rc));
  auto attached = attach->run();
  *attach = Statement();  // finalized before the key text is wiped
  return attached;
}

std::string quoted_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Copies schema and rows into the attached "export", sets its user_version and empties the
// tables that the prefix does not keep.
std::expected<void, StoreError> fill_export(WorkspaceDb& source, std::string_view keep_prefix) {
  // Deleted rows are overwritten in the copy's pages, whatever the attached file inherited.
  if (auto set = source.execute("PRAGMA export.secure_delete = ON;"); !set) return set;
  {
    auto exported = source.prepare("SELECT sqlcipher_export('export')");
    if (!exported) return std::unexpected(exported.error());
    if (auto ran = exported->run(); !ran) return ran;
  }
  auto version = source.user_version();
  if (!version) return std::unexpected(version.error());
  // SQLite keeps the field as a signed 32-bit number; writing its bits keeps the version.
  if (auto set = source.execute(fmt::format("PRAGMA export.user_version = {};", static_cast<std::int32_t>(*version)));
      !set) {
    return set;
  }

  std::vector<std::string> tables;
  {
    auto listing = source.prepare(
        "SELECT name FROM export.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    if (!listing) return std::unexpected(listing.error());
    for (;;) {
      auto row = listing->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      tables.emplace_back(listing->column_text(0));
    }
  }
  for (const auto& name : tables) {
    if (name.starts_with(keep_prefix)) continue;
    // The full-text table and its shadow tables are emptied through the module itself.
    if (name.starts_with(kSearchTable)) continue;
    if (auto emptied = source.execute("DELETE FROM export." + quoted_identifier(name) + ";"); !emptied) return emptied;
  }
  return {};
}

std::expected<void, StoreError> exec(sqlite3* connection, const char* sql) {
  if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return {};
  return std::unexpected(StoreError::database(connection));
}

// Empties the copy's full-text index through its own module on a connection of its own. A plain
// DELETE only adds tombstones to the index, whose segments keep every indexed word until they
// are merged; the rebuild replaces them with the index of the now empty table, and secure delete
// zeroes the pages that held them.
std::expected<void, StoreError> empty_search_index(const std::filesystem::path& target, DatabaseKey key) {
  sqlite3* connection = nullptr;
  if (sqlite3_open_v2(target.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    StoreError error = StoreError::database(connection);
    sqlite3_close_v2(connection);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(connection, 1);
  sqlite3_exec(connection, "PRAGMA cipher_log_level = NONE", nullptr, nullptr, nullptr);
  std::expected<void, StoreError> result;
  {
    KeyPragma pragma(key);
    result = exec(connection, pragma.text().data());
    pragma.wipe();
  }
  if (result) result = exec(connection, "PRAGMA secure_delete = ON; PRAGMA temp_store = MEMORY;");
  if (result) {
    result = exec(connection,
                  "BEGIN IMMEDIATE;"
                  "DELETE FROM local_search;"
                  "INSERT INTO local_search (local_search) VALUES ('rebuild');"
                  "COMMIT;");
    if (!result && sqlite3_get_autocommit(connection) == 0) {
      sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  if (sqlite3_close(connection) != SQLITE_OK) {
    if (result) result = std::unexpected(StoreError::database(connection));
    sqlite3_close_v2(connection);
  }
  return result;
}

}  // namespace

std::expected<void, StoreError> export_database(WorkspaceDb& source, const std::filesystem::path& target,
                                                DatabaseKey key, std::string_view keep_prefix) {
  // Not following links: a link, even a dangling one, is something at the path.
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
    return std::unexpected(StoreError::already_exists());
  }
  if (!is_utf8(target.native())) return std::unexpected(StoreError::bad_backup("the path is not valid text"));

  if (auto attached = attach_target(source, target, key); !attached) return attached;
  auto filled = fill_export(source, keep_prefix);
  if (auto detached = source.execute("DETACH DATABASE export;"); !detached) return detached;
  if (!filled) return filled;

  if (kSearchTable.starts_with(keep_prefix)) return {};
  return empty_search_index(target, key);
}

}  // namespace tallyhand::store
