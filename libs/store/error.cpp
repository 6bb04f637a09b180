/*
 * Builds the store errors that carry data and turns an error of any kind into text. Each factory
 * fills just the fields its kind uses and leaves the rest at their defaults, so check the kind
 * before reading a field. The message prefix is added in message(), while text() stays bare.
 */
#include "store/error.hpp"

#include <sqlite3.h>

#include <fmt/core.h>

namespace tallyhand::store {

StoreError StoreError::newer_schema(std::uint32_t found, std::uint32_t known) {
  StoreError error(Kind::newer_schema);
  error.found_ = found;
  error.known_ = known;
  return error;
}

StoreError StoreError::bad_backup(std::string text) {
  StoreError error(Kind::bad_backup);
  error.text_ = std::move(text);
  return error;
}

StoreError StoreError::database(std::string text, int code) {
  StoreError error(Kind::database);
  error.text_ = std::move(text);
  error.code_ = code;
  return error;
}

// Call this before closing the connection: the message is copied out of memory that SQLite owns
// and may overwrite on a later call. The connection is null when sqlite3_open_v2 could not
// allocate one.
StoreError StoreError::database(sqlite3* connection) {
  if (connection == nullptr) return database("out of memory", SQLITE_NOMEM);
  return database(sqlite3_errmsg(connection), sqlite3_extended_errcode(connection));
}

StoreError StoreError::file(std::string text) {
  StoreError error(Kind::file);
  error.text_ = std::move(text);
  return error;
}

StoreError StoreError::crypto(crypto::CryptoError error) {
  StoreError store_error(Kind::crypto);
  store_error.crypto_ = error;
  return store_error;
}

std::string StoreError::message() const {
  switch (kind_) {
    case Kind::wrong_key: return "the database cannot be opened with this key";
    case Kind::newer_schema:
      return fmt::format("this workspace was written by a newer Veldmark (schema {}, this app knows {}): update Veldmark",
                         found_, known_);
    case Kind::already_exists: return "a database already exists at this path";
    case Kind::no_database: return "no database exists at this path";
    case Kind::blob_too_large: return "the file is larger than a blob may be";
    case Kind::blob_missing: return "the blob is not in this store";
    case Kind::blob_corrupt: return "a blob failed its integrity check";
    case Kind::bad_backup: return "the backup file is not valid: " + text_;
    case Kind::database: return "database error: " + text_;
    case Kind::file: return "file error: " + text_;
    case Kind::crypto: return crypto_ ? std::string(crypto_->message()) : std::string();
  }
  // Reached only if kind_ holds no listed value; without a default case, compilers can warn when a
  // new kind has no text.
  return {};
}

}  // namespace tallyhand::store
