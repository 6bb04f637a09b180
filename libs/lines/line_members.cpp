/*
 * Turns the parts a reader found into a stored line, copying plain values and passing texts
 * through the reader's pool, so that the line no longer depends on the reader's buffers.
 */
#include "lines/line_members.hpp"

namespace tallyhand::lines {

void make_line(const LineParts& parts, MemberTexts& texts, reports::Line& line) {
  // `column` picks the text member's own entry in `columns`: 0 to 12 for isrc to country, 13 for
  // original_currency. Each number must stay unique, as a shared one would mix two members'
  // repeats.
  auto keep = [&](std::size_t column, std::optional<std::string_view> text) {
    return texts.columns[column].keep(texts.pool, text);
  };
  line.row_no = parts.row_no;
  line.kind = parts.kind;
  line.sale_month = parts.sale_month;
  line.isrc = keep(0, parts.isrc);
  line.upc = keep(1, parts.upc);
  line.track_title = keep(2, parts.track_title);
  line.track_artist = keep(3, parts.track_artist);
  line.release_title = keep(4, parts.release_title);
  line.release_artist = keep(5, parts.release_artist);
  line.catalogue_no = keep(6, parts.catalogue_no);
  line.label = keep(7, parts.label);
  line.sales_type = keep(8, parts.sales_type);
  line.store_raw = keep(9, parts.store_raw);
  line.store = keep(10, parts.store);
  line.territory_raw = keep(11, parts.territory_raw);
  line.country = keep(12, parts.country);
  line.territory = parts.territory;
  line.channel = parts.channel;
  line.usage = parts.usage;
  line.product_level = parts.product_level;
  line.product = parts.product;
  line.quantity = parts.quantity;
  line.gross = parts.gross;
  line.net = parts.net;
  // Has no column, so it is interned every time.
  line.currency = texts.pool.intern(parts.currency);
  line.original_currency = keep(13, parts.original_currency);
  line.fx_rate = parts.fx_rate;
  line.fee = parts.fee;
}

}  // namespace tallyhand::lines
