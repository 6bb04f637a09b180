// The workspace database's schema as the list of its migrations.
//
// Migration m (counted from 1) is one batch of SQL statements that brings a database from
// version m - 1 to version m ("PRAGMA user_version"); the opener runs each one in its own
// transaction (store/db.hpp). Migrations are never edited once shipped: a change to the schema
// is a new migration at the end.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tallyhand::store {

// The schema version this program writes and knows: the number of migrations.
inline constexpr std::uint32_t kSchemaVersion = 10;

// The SQL texts of migrations 1 to kSchemaVersion, in order (element 0 is migration 1).
std::span<const std::string_view> migrations();

}  // namespace tallyhand::store
