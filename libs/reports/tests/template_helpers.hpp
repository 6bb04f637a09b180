// Templates for the template tests: a small one that passes every check, and one that sets
// every field of the record to something other than its default.
#pragma once

#include "reports/template.hpp"

namespace tallyhand::reports::testing {

// Net and currency from named columns, the sale period asked for: passes `check_template`.
inline Template sound_template() {
  Template tmpl;
  tmpl.id = "label-made";
  tmpl.version = 1;
  tmpl.distributor = "Disques Lune";
  tmpl.columns[ReportColumn::net] = {"Net"};
  tmpl.columns[ReportColumn::currency] = {"Currency"};
  tmpl.required = {ReportColumn::net};
  tmpl.sale_period = Source::ask();
  tmpl.currency = Source::column();
  return tmpl;
}

// Every field away from its default; passes `check_template`.
inline Template full_template() {
  Template tmpl = sound_template();
  tmpl.version = 4'294'967'295u;
  tmpl.members = {"sales", "Ventes"};
  tmpl.sheets = {"Détail ventes"};
  tmpl.supplementary = true;
  tmpl.columns[ReportColumn::isrc] = {"ISRC", "N° ISRC"};
  tmpl.columns[ReportColumn::line_kind] = {"Type"};
  tmpl.columns[ReportColumn::sale_period] = {};
  tmpl.required = {ReportColumn::net, ReportColumn::isrc, ReportColumn::net};
  tmpl.drop_columns = {"E-mail"};
  tmpl.decimal = NumberStyle::comma;
  tmpl.header = {"ISRC", "Type", "Net", "Currency"};
  tmpl.sale_period = Source::fixed("2026-03");
  tmpl.date_format = DateFormat::month_day_year;
  tmpl.currency = Source::fixed("EUR");
  tmpl.amounts = {true, true};
  tmpl.row_kinds.values = {{"Refund", LineKind::return_}, {"Fee", LineKind::fee}};
  tmpl.row_kinds.default_ = LineKind::adjustment;
  tmpl.row_kinds.negate_returns = true;
  tmpl.control_total = ControlTotal{"Grand total"};
  tmpl.stores = {{"itunes", "Apple iTunes"}, {"deezer", "Deezer"}};
  tmpl.classify.rules = {{{"youtube"}, {}, terms::Channel::streaming, terms::Usage::ugc},
                         {{}, {"download", "téléchargement"}, terms::Channel::download, terms::Usage::download}};
  tmpl.classify.default_channel = terms::Channel::physical;
  tmpl.classify.default_usage = terms::Usage::physical;
  tmpl.samples = {{{{"ISRC", "Net"}, {"FR-Z03-26-00001", "1,50"}}, {{{"net", "1.50"}, {"row_no", "2"}}}, "1.50"},
                  {{}, {}, std::nullopt}};
  return tmpl;
}

}  // namespace tallyhand::reports::testing
