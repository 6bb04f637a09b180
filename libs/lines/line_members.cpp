#include "lines/line_members.hpp"

#include <string>

namespace tallyhand::lines {
namespace {

void copy_text(std::optional<std::string_view> text, std::optional<std::string>& into) {
  if (text) into.emplace(*text);
}

}  // namespace

void make_line(const LineParts& parts, reports::Line& line) {
  line.row_no = parts.row_no;
  line.kind = parts.kind;
  line.sale_month = parts.sale_month;
  copy_text(parts.isrc, line.isrc);
  copy_text(parts.upc, line.upc);
  copy_text(parts.track_title, line.track_title);
  copy_text(parts.track_artist, line.track_artist);
  copy_text(parts.release_title, line.release_title);
  copy_text(parts.release_artist, line.release_artist);
  copy_text(parts.catalogue_no, line.catalogue_no);
  copy_text(parts.label, line.label);
  copy_text(parts.sales_type, line.sales_type);
  copy_text(parts.store_raw, line.store_raw);
  copy_text(parts.store, line.store);
  copy_text(parts.territory_raw, line.territory_raw);
  copy_text(parts.country, line.country);
  line.territory = parts.territory;
  line.channel = parts.channel;
  line.usage = parts.usage;
  line.product_level = parts.product_level;
  line.product = parts.product;
  line.quantity = parts.quantity;
  line.gross = parts.gross;
  line.net = parts.net;
  line.currency.assign(parts.currency);
  copy_text(parts.original_currency, line.original_currency);
  line.fx_rate = parts.fx_rate;
  line.fee = parts.fee;
}

}  // namespace tallyhand::lines
