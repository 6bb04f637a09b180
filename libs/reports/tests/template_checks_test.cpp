/*
 * Pins which templates check_template accepts, the exact message of the first problem it finds,
 * and the role names used in those messages. Each case starts from sound_template(), which passes,
 * and alters it through a function, so a refusal comes from that change alone. A separate table
 * covers is_personal_data_header, which judges a header text without a template.
 */
#include "reports/template_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "libs/reports/tests/template_helpers.hpp"

namespace tallyhand::reports {
namespace {

using testing::sound_template;

struct Case {
  std::string_view what;
  std::function<void(Template&)> change;
  std::string_view message;  // empty: accepted
};

TEST(CheckTemplate, AnswersTheFirstProblemWithTheTemplatesIdentity) {
  // The order of the checks shows where a case has two problems: with isrc alone as required, net
  // is missing and isrc has no header name, and the missing net is what gets reported.
  const Case cases[] = {
      {"sound", [](Template&) {}, ""},
      {"blank id", [](Template& t) { t.id = "   "; }, "   @v1: id and distributor are needed"},
      {"blank distributor", [](Template& t) { t.distributor = "\t\u00A0"; },
       "label-made@v1: id and distributor are needed"},
      {"no net, isrc unnamed as well",
       [](Template& t) { t.required = {ReportColumn::isrc}; }, "label-made@v1: `net` must be a required column"},
      {"net twice", [](Template& t) { t.required = {ReportColumn::net, ReportColumn::net}; }, ""},
      {"required role without names",
       [](Template& t) {
         t.required = {ReportColumn::net, ReportColumn::track_title};
         t.columns[ReportColumn::track_title] = {};
       },
       "label-made@v1: required column TrackTitle has no header name"},
      {"required role not in columns",
       [](Template& t) { t.required = {ReportColumn::net, ReportColumn::fx_rate}; },
       "label-made@v1: required column FxRate has no header name"},
      {"sale period column not named",
       [](Template& t) { t.sale_period = Source::column(); },
       "label-made@v1: the sale period comes from a column, but none is named"},
      {"sale period column named without words",
       [](Template& t) {
         // An entry with an empty name list is enough for the sale period, whereas the same empty
         // list refuses a required column above.
         t.sale_period = Source::column();
         t.columns[ReportColumn::sale_period] = {};
       },
       ""},
      {"currency column not named",
       [](Template& t) { t.columns.erase(ReportColumn::currency); },
       "label-made@v1: the currency comes from a column, but none is named"},
      {"fixed currency needs no column",
       [](Template& t) {
         t.columns.erase(ReportColumn::currency);
         t.currency = Source::fixed("EUR");
       },
       ""},
      {"personal data by folded words",
       [](Template& t) {
         // "E-mail" and "email" match once folded, and one matching name is enough although
         // "Artist" beside it is harmless.
         t.drop_columns = {"E-mail"};
         t.columns[ReportColumn::track_artist] = {"Artist", "email"};
       },
       "label-made@v1: TrackArtist is mapped to a column that holds personal data"},
      {"the first role in role order is named",
       [](Template& t) {
         // Store is mapped first here, yet the message names LineKind, so the answer does not
         // follow the order of assignment.
         t.drop_columns = {"Buyer"};
         t.columns[ReportColumn::store] = {"buyer"};
         t.columns[ReportColumn::line_kind] = {"BUYER"};
       },
       "label-made@v1: LineKind is mapped to a column that holds personal data"},
      {"drop words elsewhere", [](Template& t) { t.drop_columns = {"Email acheteur"}; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Template tmpl = sound_template();
    c.change(tmpl);
    const auto checked = check_template(tmpl);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      // An ASSERT leaves the test function, so error() is not reached on an accepted template; the
      // remaining cases then do not run.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.message);
    }
  }
}

TEST(CheckTemplate, MessageNamesFollowTheRoles) {
  EXPECT_EQ(message_name_of(ReportColumn::line_kind), "LineKind");
  EXPECT_EQ(message_name_of(ReportColumn::catalogue_no), "CatalogueNo");
  EXPECT_EQ(message_name_of(ReportColumn::original_currency), "OriginalCurrency");
  EXPECT_EQ(message_name_of(ReportColumn::fx_rate), "FxRate");
  EXPECT_EQ(message_name_of(ReportColumn::product_level), "ProductLevel");
}

TEST(IsPersonalDataHeader, FindsPersonalWordsUnlessAPlaceOrCurrencyIsNamed) {
  // The exception is narrow: "Buyer region" passes, yet "Code postal" and "Ship-to" stay personal.
  // An empty header is not personal.
  const struct {
    std::string_view header;
    bool personal;
  } cases[] = {
      {"Buyer country", false},  {"Pays de l’acheteur", false}, {"Customer currency", false},
      {"Adresse de livraison", true}, {"Customer ID", true},   {"Téléphone", true},
      {"E-mail acheteur", true}, {"Prénom", true},              {"Code postal", true},
      {"Store", false},          {"Net revenue", false},        {"", false},
      {"Buyer region", false},   {"Ship-to", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_personal_data_header(c.header), c.personal) << c.header;
}

}  // namespace
}  // namespace tallyhand::reports
