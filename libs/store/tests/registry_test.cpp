/*
 * Pins down the fixed list of store tables, without a database or fixture. The tests reach it in
 * two ways: walking table_registry() checks order, counts and uniqueness, and find_table() checks
 * single entries by name. A change to the registry's tables, kinds or derived-only groups has to
 * be matched here.
 */
#include "store/registry.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tallyhand::store {
namespace {

// The four named positions catch a reordering, and the kind counts add up to the whole list: 21 +
// 10 + 1 = 32.
TEST(Registry, HoldsTheThirtyTwoTablesInTheirOrder) {
  const auto tables = table_registry();
  ASSERT_EQ(tables.size(), 32u);
  EXPECT_EQ(tables.front().name, "setting");
  EXPECT_EQ(tables[18].name, "deal_version");
  EXPECT_EQ(tables[28].name, "lifecycle_event");
  EXPECT_EQ(tables.back().name, "suggestion");

  std::set<std::string_view> names;
  std::size_t entities = 0, records = 0, events = 0;
  for (const TableSpec& t : tables) {
    EXPECT_TRUE(names.insert(t.name).second) << t.name;
    // A set drops repeats, so equal sizes mean that no group is named twice in a table.
    EXPECT_EQ(std::set<std::string_view>(t.groups.begin(), t.groups.end()).size(), t.groups.size()) << t.name;
    for (std::string_view g : t.derived_only_groups) EXPECT_TRUE(t.has_group(g)) << t.name << " " << g;
    // Each comparison adds 0 or 1.
    entities += t.kind == TableKind::entity;
    records += t.kind == TableKind::record;
    events += t.kind == TableKind::events;
  }
  EXPECT_EQ(entities, 21u);
  EXPECT_EQ(records, 10u);
  EXPECT_EQ(events, 1u);
}

TEST(Registry, OnlyThreeTablesHaveDerivedOnlyGroups) {
  std::set<std::string_view> with_derived;
  for (const TableSpec& t : table_registry()) {
    if (!t.derived_only_groups.empty()) with_derived.insert(t.name);
  }
  EXPECT_EQ(with_derived, (std::set<std::string_view>{"document", "evidence_message", "suggestion"}));

  const TableSpec* document = find_table("document");
  ASSERT_NE(document, nullptr);
  EXPECT_TRUE(document->is_derived_only("reading"));
  // Derived-only is a property of the group, not of the table: "document" holds both sorts.
  EXPECT_FALSE(document->is_derived_only("filing"));
  EXPECT_TRUE(document->has_group("filing"));
  EXPECT_TRUE(find_table("suggestion")->is_derived_only("proposal"));
  EXPECT_FALSE(find_table("suggestion")->is_derived_only("decision"));
}

TEST(Registry, LooksTablesUpByExactName) {
  const TableSpec* lifecycle = find_table("lifecycle_event");
  ASSERT_NE(lifecycle, nullptr);
  EXPECT_EQ(lifecycle->kind, TableKind::events);
  EXPECT_TRUE(lifecycle->groups.empty());

  const TableSpec* statement = find_table("statement");
  ASSERT_NE(statement, nullptr);
  EXPECT_EQ(statement->kind, TableKind::record);
  EXPECT_TRUE(statement->has_group("statement"));

  const TableSpec* mailbox = find_table("mailbox");
  ASSERT_NE(mailbox, nullptr);
  EXPECT_EQ(std::vector<std::string_view>(mailbox->groups.begin(), mailbox->groups.end()),
            (std::vector<std::string_view>{"identity", "connection", "sharing", "status"}));

  // Lookup neither folds case nor trims, and the SQL table name ws_row is not a registry name. A
  // miss gives a null pointer.
  for (const char* missing : {"Track", "track ", "", "ws_row", "tracks"}) EXPECT_EQ(find_table(missing), nullptr) << missing;
}

}  // namespace
}  // namespace tallyhand::store
