// The registry of replicated tables: which tables exist, which column groups their rows have,
// which groups only the "derived" stream writes, and what may be done to their rows.
//
// The replicated records are not SQL tables of their own: they are rows of ws_row and ws_cell
// named by these table names. The registry is fixed in the program and consulted only by the
// local commit when it checks a change; replay and remote apply act on what the log holds.
#pragma once

#include <span>
#include <string_view>

namespace tallyhand::store {

enum class TableKind {
  entity,  // rows are created, changed group by group, deleted and undeleted; never frozen
  record,  // rows may in addition be frozen at a content hash, after which they do not change
  events,  // the table carries only events about entities, and no row content
};

struct TableSpec {
  std::string_view name;
  std::span<const std::string_view> groups;
  // The groups that only the "derived" stream writes; a subset of `groups`, usually empty.
  std::span<const std::string_view> derived_only_groups;
  TableKind kind;

  bool has_group(std::string_view group) const noexcept;
  bool is_derived_only(std::string_view group) const noexcept;
};

// The 32 replicated tables in their fixed order.
std::span<const TableSpec> table_registry() noexcept;

// The table of that exact name, or null.
const TableSpec* find_table(std::string_view name) noexcept;

}  // namespace tallyhand::store
