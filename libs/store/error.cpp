#include "store/error.hpp"

#include <sqlite3.h>

#include <fmt/core.h>

namespace tallyhand::store {

StoreError StoreError::newer_schema(std::uint32_t found, std::uint32_t known) {
  StoreError error(Kind::NewerSchema);
  error.found_ = found;
  error.known_ = known;
  return error;
}

StoreError StoreError::bad_backup(std::string text) {
  StoreError error(Kind::BadBackup);
  error.text_ = std::move(text);
  return error;
}

StoreError StoreError::database(std::string text, int code) {
  StoreError error(Kind::Database);
  error.text_ = std::move(text);
  error.code_ = code;
  return error;
}

StoreError StoreError::database(sqlite3* connection) {
  if (connection == nullptr) return database("out of memory", SQLITE_NOMEM);
  return database(sqlite3_errmsg(connection), sqlite3_extended_errcode(connection));
}

StoreError StoreError::file(std::string text) {
  StoreError error(Kind::File);
  error.text_ = std::move(text);
  return error;
}

StoreError StoreError::crypto(crypto::CryptoError error) {
  StoreError store_error(Kind::Crypto);
  store_error.crypto_ = error;
  return store_error;
}

std::string StoreError::message() const {
  switch (kind_) {
    case Kind::WrongKey: return "the database cannot be opened with this key";
    case Kind::NewerSchema:
      return fmt::format("this workspace was written by a newer Veldmark (schema {}, this app knows {}): update Veldmark",
                         found_, known_);
    case Kind::AlreadyExists: return "a database already exists at this path";
    case Kind::NoDatabase: return "no database exists at this path";
    case Kind::BlobTooLarge: return "the file is larger than a blob may be";
    case Kind::BlobMissing: return "the blob is not in this store";
    case Kind::BlobCorrupt: return "a blob failed its integrity check";
    case Kind::BadBackup: return "the backup file is not valid: " + text_;
    case Kind::Database: return "database error: " + text_;
    case Kind::File: return "file error: " + text_;
    case Kind::Crypto: return crypto_ ? std::string(crypto_->message()) : std::string();
  }
  return {};
}

}  // namespace tallyhand::store
