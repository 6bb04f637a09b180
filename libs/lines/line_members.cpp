#include "lines/line_members.hpp"

#include <string>

namespace tallyhand::lines {
namespace {

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

reports::Line make_line(const LineParts& parts) {
  reports::Line line;
  line.row_no = parts.row_no;
  line.kind = parts.kind;
  line.sale_month = parts.sale_month;
  line.isrc = owned(parts.isrc);
  line.upc = owned(parts.upc);
  line.track_title = owned(parts.track_title);
  line.track_artist = owned(parts.track_artist);
  line.release_title = owned(parts.release_title);
  line.release_artist = owned(parts.release_artist);
  line.catalogue_no = owned(parts.catalogue_no);
  line.label = owned(parts.label);
  line.sales_type = owned(parts.sales_type);
  line.store_raw = owned(parts.store_raw);
  line.store = owned(parts.store);
  line.territory_raw = owned(parts.territory_raw);
  line.country = owned(parts.country);
  line.territory = parts.territory;
  line.channel = parts.channel;
  line.usage = parts.usage;
  line.product_level = parts.product_level;
  line.product = parts.product;
  line.quantity = parts.quantity;
  line.gross = parts.gross;
  line.net = parts.net;
  line.currency = std::string(parts.currency);
  line.original_currency = owned(parts.original_currency);
  line.fx_rate = parts.fx_rate;
  line.fee = parts.fee;
  return line;
}

}  // namespace tallyhand::lines
