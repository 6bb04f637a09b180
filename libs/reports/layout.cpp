#include "reports/layout.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "reports/normalise.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

bool member_fits(const ReportTable& table, const Template& tmpl) {
  if (tmpl.members.empty()) return true;
  if (!table.archive_member) return false;
  const std::string name = lower_case_text(*table.archive_member);
  return std::any_of(tmpl.members.begin(), tmpl.members.end(), [&](const std::string& member) {
    return name.find(lower_case_text(member)) != std::string::npos;
  });
}

bool sheet_fits(const ReportTable& table, const Template& tmpl) {
  if (tmpl.sheets.empty()) return true;
  if (!table.sheet) return false;
  const std::string name = normalise_word(*table.sheet);
  return std::any_of(tmpl.sheets.begin(), tmpl.sheets.end(),
                     [&](const std::string& sheet) { return normalise_word(sheet) == name; });
}

// A role's header words folded, in their listed order; words empty as written are left out.
struct RoleWords {
  ReportColumn role;
  std::vector<std::string> words;
};

std::vector<RoleWords> folded_role_words(const Template& tmpl) {
  std::vector<RoleWords> roles;
  for (const auto& [role, words] : tmpl.columns) {  // the map runs in role order
    RoleWords entry{role, {}};
    for (const std::string& word : words) {
      if (!word.empty()) entry.words.push_back(normalise_word(word));
    }
    roles.push_back(std::move(entry));
  }
  return roles;
}

ColumnMap find_columns(const std::vector<std::string>& cells, const std::vector<RoleWords>& roles) {
  ColumnMap columns;
  for (const RoleWords& role : roles) {
    for (const std::string& word : role.words) {
      const auto cell = std::find_if(cells.begin(), cells.end(),
                                     [&](const std::string& c) { return !c.empty() && c == word; });
      if (cell != cells.end()) {
        columns.set(role.role, static_cast<std::size_t>(cell - cells.begin()));
        break;
      }
    }
  }
  return columns;
}

// The folded texts of the non-blank `texts` (header words or the cells of a row), for comparing
// a row with the template's header list. A text that folds to nothing (‹#›) takes part as the
// empty word, so a row with such a cell fits only a header list that has one too; blank texts
// stand for no column on either side (the header list of a taught format leaves blank cells
// out).
std::set<std::string> header_word_set(TableRow texts) {
  std::set<std::string> words;
  for (const std::string_view text : texts) {
    if (!is_blank(text)) words.insert(normalise_word(text));
  }
  return words;
}

}  // namespace

std::optional<TableLayout> recognise_table_layout(const ReportTable& table, const Template& tmpl) {
  if (!member_fits(table, tmpl) || !sheet_fits(table, tmpl)) return std::nullopt;

  std::vector<std::string> drop_words;
  for (const std::string& word : tmpl.drop_columns) drop_words.push_back(normalise_word(word));
  const std::vector<RoleWords> roles = folded_role_words(tmpl);
  const std::set<std::string> header = header_word_set(tmpl.header);

  const std::size_t looked = std::min(table.rows.size(), kHeaderRowsLooked);
  std::vector<std::string> cells;
  for (std::size_t index = 0; index < looked; ++index) {
    const TableRow row = table.rows[index];
    cells.clear();
    for (const std::string_view cell : row) cells.push_back(normalise_word(cell));

    ColumnMap columns = find_columns(cells, roles);
    const bool has_required = std::all_of(tmpl.required.begin(), tmpl.required.end(),
                                          [&](ReportColumn role) { return columns.contains(role); });
    if (!has_required) continue;
    if (!tmpl.header.empty() && header_word_set(row) != header) continue;
    const std::size_t drop_count = static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [&](const std::string& cell) {
      return std::find(drop_words.begin(), drop_words.end(), cell) != drop_words.end();
    }));
    return TableLayout{&tmpl, index, std::move(columns), drop_count};
  }
  return std::nullopt;
}

}  // namespace tallyhand::reports
