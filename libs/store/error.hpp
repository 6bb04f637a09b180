// StoreError: the error of the store's database, blob and backup operations. Eleven kinds, each
// with a fixed English message; returned as a value, never thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/error.hpp"

struct sqlite3;

namespace tallyhand::store {

class StoreError {
 public:
  enum class Kind {
    wrong_key,       // "the database cannot be opened with this key"
    newer_schema,    // "this workspace was written by a newer Veldmark (schema F, this app knows K): update Veldmark"
    already_exists,  // "a database already exists at this path"
    no_database,     // "no database exists at this path"
    blob_too_large,  // "the file is larger than a blob may be"
    blob_missing,    // "the blob is not in this store"
    blob_corrupt,    // "a blob failed its integrity check"
    bad_backup,      // "the backup file is not valid: <text>"
    database,        // "database error: <the database's own error text>"
    file,            // "file error: <the I/O error's text>"
    crypto,          // the CryptoError's own message
  };

  static StoreError wrong_key() { return StoreError(Kind::wrong_key); }
  static StoreError newer_schema(std::uint32_t found, std::uint32_t known);
  static StoreError already_exists() { return StoreError(Kind::already_exists); }
  static StoreError no_database() { return StoreError(Kind::no_database); }
  static StoreError blob_too_large() { return StoreError(Kind::blob_too_large); }
  static StoreError blob_missing() { return StoreError(Kind::blob_missing); }
  static StoreError blob_corrupt() { return StoreError(Kind::blob_corrupt); }
  // `text` is one of the backup reader's fixed texts.
  static StoreError bad_backup(std::string text);
  // The database's error text and its (extended) result code.
  static StoreError database(std::string text, int code);
  // The connection's current error: its message and extended result code.
  static StoreError database(sqlite3* connection);
  // The operating system's error text, for example from std::error_code::message().
  static StoreError file(std::string text);
  static StoreError crypto(crypto::CryptoError error);

  Kind kind() const noexcept { return kind_; }
  std::string message() const;

  // newer_schema: the file's version and the version this program knows.
  std::uint32_t found_version() const noexcept { return found_; }
  std::uint32_t known_version() const noexcept { return known_; }
  // bad_backup, database, file: the carried text.
  const std::string& text() const noexcept { return text_; }
  // Database: SQLite's extended result code (0 for the other kinds).
  int database_code() const noexcept { return code_; }
  // Crypto: the crypto layer's error.
  std::optional<crypto::CryptoError> crypto_error() const noexcept { return crypto_; }

 private:
  explicit StoreError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::uint32_t found_ = 0;
  std::uint32_t known_ = 0;
  int code_ = 0;
  std::string text_;
  std::optional<crypto::CryptoError> crypto_;
};

}  // namespace tallyhand::store
