/*
 * Holds the built-in template list to its fixed content, its compact text and its single reading,
 * then uses the example template to read real rows. Broken and sound texts are made by editing the
 * shipped JSON and passed to `templates_from_text`, which answers an empty list for a text it
 * refuses. The reading tests go from a table to a layout to a parsed report, and share one
 * comparison against the sample stored inside the template itself. The last test runs the
 * development command as a separate process and looks for the same results in its output.
 */
#include "base/tests/required_tool.hpp"
#include "reports/builtin_template.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <latch>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/blake3.hpp"
#include "libs/reports/tests/helpers.hpp"
#include "reports/file.hpp"
#include "reports/layout.hpp"
#include "reports/lines.hpp"
#include "reports/template_choice.hpp"
#include "reports/template_store.hpp"
#include "reports/totals.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::reports {
namespace {

TEST(BuiltinTemplates, HoldExactlyTheExampleTemplate) {
  const std::vector<Template>& templates = builtin_templates();
  ASSERT_EQ(templates.size(), 1u);
  const Template& example = templates.front();
  EXPECT_EQ(example.id, "exemple-distribution");
  EXPECT_EQ(example.version, 1u);
  EXPECT_EQ(example.distributor, "Exemple Distribution");
  EXPECT_EQ(example.columns.size(), 12u);
  // One source feeds both columns, so the kind of a line and its sales type are read from the same
  // place in the report.
  EXPECT_EQ(example.columns.at(ReportColumn::line_kind), example.columns.at(ReportColumn::sales_type));
  EXPECT_EQ(example.required.size(), 6u);
  EXPECT_EQ(example.classify.rules.size(), 3u);
  ASSERT_EQ(example.samples.size(), 1u);
  EXPECT_EQ(example.samples[0].rows.size(), 4u);
  EXPECT_TRUE(example.members.empty() && example.sheets.empty() && example.header.empty());
  EXPECT_FALSE(example.supplementary);
  EXPECT_FALSE(example.decimal);
  EXPECT_EQ(example.control_total, ControlTotal{"Total"});
  EXPECT_EQ(example.stores, (std::map<std::string, std::string>{{"itunes", "Apple iTunes"}}));
  EXPECT_TRUE(example.amounts.net_of_distributor_fee);
  EXPECT_FALSE(example.amounts.after_distributor_splits);
  // Compares addresses, not contents: a second call must hand out the same list, since layouts
  // keep pointers to the templates in it.
  EXPECT_EQ(&builtin_templates(), &templates);
}

// The bytes that name the example template wherever its compact text is hashed.
TEST(BuiltinTemplates, CompactTextOfTheExampleIsFixed) {
  const std::string text = template_json_text(builtin_templates().at(0));
  // The length is checked apart from the hash, so a failure shows whether the text grew or shrank
  // or only changed in place.
  EXPECT_EQ(text.size(), 2186u);
  EXPECT_EQ(base::blake3_hex(text), "00a95c808d19964f330efd6c909afb742260e6a94583af2147aa6d5c5a00efbd");
}

TEST(BuiltinTemplates, TwoThreadsOnTheFirstCallShareOneReading) {
  // A list of its own, because the shared one may already have been read by another test and would
  // then show no first call.
  TemplateListOnce list(EXAMPLE_TEMPLATE_JSON);
  // The latch opens only when both threads have arrived, which brings their first calls close
  // together. Each thread writes its own slot of `seen`, and the slots are read after both joins.
  std::latch start(2);
  const std::vector<Template>* seen[2] = {nullptr, nullptr};
  std::thread first([&] {
    start.arrive_and_wait();
    seen[0] = &list.templates();
  });
  std::thread second([&] {
    start.arrive_and_wait();
    seen[1] = &list.templates();
  });
  first.join();
  second.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->size(), 1u);
  EXPECT_EQ(list.times_read(), 1u);
  (void)list.templates();
  EXPECT_EQ(list.times_read(), 1u);
}

// The shipped text with `from` replaced by `to` (once).
std::string edited(std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced. A `from` that is not found throws, as the case would
  // otherwise run on the unedited text and a sound case would pass without testing anything.
  std::string text(EXAMPLE_TEMPLATE_JSON);
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("not in the built-in text: " + std::string(from));
  text.replace(at, from.size(), to);
  return text;
}

// A member "deep" holding `levels` nested lists.
std::string nested(std::size_t levels) {
  // The innermost list is empty: `nested(3)` gives `"deep": [[[]]]`. Placed in the template
  // object, it reaches a depth of `levels` + 1.
  return R"("deep": )" + std::string(levels, '[') + std::string(levels, ']');
}

// Each text must give an empty list. Some are not one JSON object; others are well-formed JSON
// refused for a repeated member, for depth or, with "net" taken out of "required", for what the
// template says. The depth limit is tested from both sides: 127 lists inside the template object
// make 128 levels and are refused, 126 make 127 and are read.
TEST(BuiltinTemplates, ABrokenTextGivesNoTemplate) {
  const struct {
    std::string_view what;
    std::string text;
  } broken[] = {
      {"a member twice in the template", edited(R"("version": 1,)", R"("version": 1, "version": 1,)")},
      {"a member twice in a rule",
       edited(R"("channel": "streaming",)", R"("channel": "streaming", "channel": "sync",)")},
      {"a member twice in a source", edited(R"({"from": "column"})", R"({"from": "column", "from": "ask"})")},
      {"text after the object", std::string(EXAMPLE_TEMPLATE_JSON) + "x"},
      {"a second object", std::string(EXAMPLE_TEMPLATE_JSON) + "{}"},
      {"net not required", edited(R"("sales_type", "net", "currency"])", R"("sales_type", "currency"])")},
      {"not JSON", edited(R"("id": "exemple-distribution",)", R"("id": "exemple-distribution")")},
      // The template object is the first level.
      {"128 levels", edited(R"("id": )", nested(127) + R"(, "id": )")},
      {"a bare list", "[]"},
  };
  for (const auto& c : broken) EXPECT_TRUE(templates_from_text(c.text).empty()) << c.what;

  // The near neighbours of the refused texts: blanks may follow the object though "x" may not, and
  // a key may repeat inside a member that names no field.
  const struct {
    std::string_view what;
    std::string text;
  } sound[] = {
      {"blanks after the object", std::string(EXAMPLE_TEMPLATE_JSON) + " \t\r\n"},
      {"127 levels", edited(R"("id": )", nested(126) + R"(, "id": )")},
      {"a repeated key in an unknown member", edited(R"("id": )", R"("note": {"a": 1, "a": 2}, "id": )")},
  };
  for (const auto& c : sound) EXPECT_EQ(templates_from_text(c.text).size(), 1u) << c.what;

  // In a map a repeated key keeps its last value.
  const auto repeated =
      templates_from_text(edited(R"("itunes": "Apple iTunes")", R"("itunes": "iTunes", "itunes": "Apple")"));
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0].stores.at("itunes"), "Apple");
}

// A report line's field as a template sample names it.
std::string field_text(const Line& line, std::string_view field) {
  // An absent code or store gives the empty text, so a sample expects absence by writing "". An
  // unknown field name throws instead of comparing as empty.
  if (field == "row_no") return std::to_string(line.row_no);
  if (field == "kind") return std::string(name_of(line.kind));
  if (field == "sale_month") return line.sale_month.to_text();
  if (field == "isrc") return line.isrc.value_or("");
  if (field == "store") return line.store.value_or("");
  if (field == "channel") return std::string(terms::name_of(line.channel));
  if (field == "usage") return std::string(terms::name_of(line.usage));
  if (field == "territory") return std::string(terms::name_of(line.territory));
  if (field == "quantity") return line.quantity.to_string();
  if (field == "net") return line.net.to_string();
  if (field == "currency") return line.currency;
  throw std::logic_error("no such field in this test: " + std::string(field));
}

// Only the fields a sample names are compared; others may differ unnoticed. The count is asserted
// first because the loop indexes both lists. A failed assertion leaves this helper only, and the
// calling test goes on.
void expect_sample_lines(const ParsedReport& report, const TemplateSample& sample) {
  ASSERT_EQ(report.lines.size(), sample.expect.size());
  for (std::size_t i = 0; i < sample.expect.size(); ++i) {
    for (const auto& [field, value] : sample.expect[i]) {
      EXPECT_EQ(field_text(report.lines[i], field), value) << "line " << i << ", " << field;
    }
  }
  const TotalCheck check = check_control_total(report.control_total, report.net_by_currency);
  EXPECT_EQ(check.outcome, TotalCheck::Outcome::matches);
  // Guards the dereference on the next line.
  ASSERT_TRUE(report.control_total);
  EXPECT_EQ(report.control_total->to_string(), sample.expect_control_total.value_or(""));
}

// The table is built in memory from the sample's rows, so file reading and delimiter choice play
// no part and a failure here lies in the template or in the recognition of its columns.
TEST(BuiltinTemplates, TheExampleReadsItsOwnSample) {
  const Template& example = builtin_templates().at(0);
  ReportTable table;
  table.rows = example.samples[0].rows;
  const auto layout = recognise_table_layout(table, example);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->header_row, 0u);
  const auto report = recognise_columns(*layout, table, {});
  ASSERT_TRUE(report) << report.error().message();
  expect_sample_lines(*report, example.samples[0]);
}

// The committed report in the example's layout: the sample's rows as a French CSV file.
TEST(BuiltinTemplates, TheExampleReadsAReportFileInItsLayout) {
  const auto tables = open_table_file(testing::fixture("exemple_distribution.csv"));
  ASSERT_TRUE(tables) << tables.error().message();
  ASSERT_EQ(tables->size(), 1u);
  const auto layout = best_template_for_table(builtin_templates(), tables->front());
  ASSERT_TRUE(layout);
  // The layout points into the built-in list and holds no copy of the template, so the list a
  // layout was chosen from must outlive it.
  EXPECT_EQ(layout->template_, &builtin_templates().front());
  const auto report = recognise_columns(*layout, tables->front(), {});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->distributor, "Exemple Distribution");
  expect_sample_lines(*report, builtin_templates().front().samples[0]);
}

// The development command's subcommands over the same text and file.
const std::string kDev = tallyhand::test::bin_dir() + "/tallyhand-dev";

// Collects standard output until the command closes it. The exit status is dropped and a failed
// start gives an empty text, so callers judge by the output alone.
std::string run_dev(const std::string& arguments) {
  std::string output;
  FILE* pipe = ::popen((kDev + " " + arguments).c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  ::pclose(pipe);
  return output;
}

TEST(BuiltinTemplates, DevCommandPrintsTheTextAndReadsWithIt) {
  TALLYHAND_REQUIRE_TOOL(std::filesystem::exists(kDev), "tallyhand-dev is not built");
  // An executable left from an earlier build may lack the subcommand, so its help text is asked
  // before anything is compared.
  TALLYHAND_REQUIRE_TOOL(run_dev("help").find("template-text ") != std::string::npos, "tallyhand-dev is out of date");
  // Exact equality: the command may not add even a line end after the text.
  EXPECT_EQ(run_dev("template-text"), template_json_text(builtin_templates().at(0)));

  const std::string fixture = tallyhand::test::source_dir() + "/libs/reports/tests/fixtures/exemple_distribution.csv";
  const std::string out = run_dev("read-lines " + fixture + " --builtin");
  // The fragments are matched as raw text, so the order of the keys counts as well as their
  // values. Row 2 is the first after the header, counted from 1.
  EXPECT_NE(out.find(R"({"row_no":2,"kind":"sale","sale_month":{"year":2026,"month":3},"isrc":"FRZ032600001",)"),
            std::string::npos)
      << out;
  // The template's store map has the key "itunes" while the report writes "iTunes"; the raw
  // spelling is kept beside the resolved name.
  EXPECT_NE(out.find(R"("store_raw":"iTunes","store":"Apple iTunes",)"), std::string::npos) << out;
  // The report's total of 467.81 equals the net sum in EUR, hence "matches" with nothing in
  // "found".
  EXPECT_NE(out.find(R"({"total_check":"matches","control_total":"467.81","found":null,)"
                     R"("net_by_currency":{"EUR":"467.81"},)"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace tallyhand::reports
