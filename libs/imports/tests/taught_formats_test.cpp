#include "imports/import_templates.hpp"
#include "imports/taught_formats.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/imports/tests/imports_test_support.hpp"
#include "reports/builtin_template.hpp"
#include "reports/template_store.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;

reports::Template taught(std::string id, std::string distributor) {
  reports::Template tmpl;
  tmpl.id = std::move(id);
  tmpl.version = 1;
  tmpl.distributor = std::move(distributor);
  tmpl.columns[reports::ReportColumn::isrc] = {"ISRC"};
  tmpl.columns[reports::ReportColumn::net] = {"Net (EUR)"};
  tmpl.required = {reports::ReportColumn::isrc, reports::ReportColumn::net};
  tmpl.header = {"ISRC", "Net (EUR)"};
  tmpl.currency = reports::Source::fixed("EUR");
  tmpl.sale_period = reports::Source::ask();
  return tmpl;
}

class TaughtFormats : public testing::ImportsDbTest {
 protected:
  void teach(std::string_view mapping_id, const reports::Template& tmpl, bool frozen = true) {
    const json stored = reports::template_to_json(tmpl).value();
    if (frozen) {
      put_frozen("mapping", mapping_id, "template", stored);
    } else {
      put("mapping", mapping_id, "template", stored);
    }
  }
  periods::Writer writer() { return {db(), identity_, author_, next_time()}; }
};

TEST_F(TaughtFormats, ListsOnlyFrozenReadableUnforgottenRows) {
  teach("mapping-b", taught("label-b", "Disques B"));
  teach("mapping-a", taught("label-a", "Disques A"));
  teach("mapping-c", taught("label-c", "Disques C"), false);
  put_frozen("mapping", "mapping-d", "template", json{{"format_version", 1}});
  auto formats = load_taught_formats(db());
  ASSERT_TRUE(formats);
  ASSERT_EQ(formats->size(), 2u);
  EXPECT_EQ((*formats)[0].mapping_id, "mapping-a");
  EXPECT_EQ((*formats)[1].tmpl.distributor, "Disques B");

  auto known = candidate_templates(db(), reports::builtin_templates());
  ASSERT_TRUE(known);
  ASSERT_EQ(known->size(), 3u);
  EXPECT_EQ(known->front().id, "exemple-distribution");
  EXPECT_EQ(known->back().id, "label-b");

  EXPECT_EQ(forget_mapping(writer(), "mapping-a").value(), Forgotten::forgotten);
  EXPECT_EQ(forget_mapping(writer(), "mapping-a").value(), Forgotten::not_found);
  EXPECT_EQ(forget_mapping(writer(), "mapping-c").value(), Forgotten::not_found);  // never approved
  EXPECT_EQ(forget_mapping(writer(), "mapping-z").value(), Forgotten::not_found);
  const auto events = store::read_events(db(), "lifecycle_event", "mapping:mapping-a").value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "forgotten");
  EXPECT_EQ(events[0].value, (json{{"by", "ana"}}));
  ASSERT_EQ(load_taught_formats(db())->size(), 1u);
}

TEST_F(TaughtFormats, ViewShowsTheFirstApprovalAndSortsByIt) {
  EXPECT_EQ(taught_formats_view(db()).value(), json::array());
  const auto approve = [&](std::string_view id, std::uint64_t time) {
    const store::RowChange freeze = store::RowChange::freeze("mapping", std::string(id), read("mapping", id)->content);
    ASSERT_TRUE(store::commit_changes(db(), identity_, store::Stream::authored, author_, "mapping.approve", time,
                                      std::span(&freeze, 1)));
  };
  // Two approvals of one row (the later one listed first): the earlier one counts.
  store::Groups groups{{"template", reports::template_to_json(taught("label-a", "A")).value()}};
  const store::RowChange put_a = store::RowChange::put("mapping", "mapping-a", groups);
  ASSERT_TRUE(store::commit_changes(db(), identity_, store::Stream::authored, author_, "mapping.approve", 9'000,
                                    std::span(&put_a, 1)));
  approve("mapping-a", 5'000);
  put("mapping", "mapping-b", "template", reports::template_to_json(taught("label-b", "B")).value());
  approve("mapping-b", 2'000);
  teach("mapping-c", taught("label-c", "C"));  // frozen by another action: no approval time
  const json view = taught_formats_view(db()).value();
  ASSERT_EQ(view.size(), 3u);
  EXPECT_EQ(view[0], (json{{"distributor", "B"},
                           {"amount", "Net (EUR)"},
                           {"currency", "EUR"},
                           {"currency_column", nullptr},
                           {"id", "mapping-b"},
                           {"template", "label-b@v1"},
                           {"taught_at_ms", 2'000},
                           {"taught_by", "ana"}}));
  EXPECT_EQ(view[1]["taught_at_ms"], 5'000);
  EXPECT_EQ(view[2]["id"], "mapping-c");
  EXPECT_TRUE(view[2]["taught_at_ms"].is_null());
  EXPECT_TRUE(view[2]["taught_by"].is_null());
}

TEST(DistributorSlug, KeepsLettersAndDigitsJoinedByDashes) {
  const struct {
    std::string_view distributor;
    std::string_view slug;
  } cases[] = {
      {"Disques Azur", "disques-azur"},
      {"Ça va!", "a-va"},
      {"!!!", "distributor"},
      {"  The  Orchard 2  ", "the-orchard-2"},
      {"abcdefghij abcdefghij abcdefghij abcdefghij", "abcdefghij-abcdefghij-abcdefghij"},
      {"abcdefghij abcdefghij abcdefghi abcdefghij", "abcdefghij-abcdefghij-abcdefghi-"},
  };
  for (const auto& c : cases) EXPECT_EQ(distributor_slug(c.distributor), c.slug) << c.distributor;
  const std::string hash(64, 'a');
  EXPECT_EQ(taught_template_id("Disques Azur", hash), "label-disques-azur-aaaaaaaaaa");
  EXPECT_EQ(mapping_id_of(hash, "r1").size(), 24u);
  EXPECT_NE(mapping_id_of(hash, "r1"), mapping_id_of(hash, "r2"));
}

}  // namespace
}  // namespace tallyhand::imports
