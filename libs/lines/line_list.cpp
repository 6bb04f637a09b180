/*
 * Copies a line into the list whole, then points its text views at the list's own pool.
 */
#include "lines/line_list.hpp"

namespace tallyhand::lines {
namespace {

using reports::OptionalText;
using reports::TextPool;

OptionalText kept(TextPool& pool, const OptionalText& text) {
  return text ? OptionalText(pool.intern(*text)) : OptionalText();
}

}  // namespace

void LineList::push_back(const reports::Line& line) {
  reports::Line& added = lines_.emplace_back(line);
  TextPool& pool = *texts_;
  // A text member missing here would keep viewing the pool the line came from, and dangle once
  // that pool is gone.
  for (OptionalText* text : {&added.isrc, &added.upc, &added.track_title, &added.track_artist, &added.release_title,
                             &added.release_artist, &added.catalogue_no, &added.label, &added.sales_type,
                             &added.store_raw, &added.store, &added.territory_raw, &added.country,
                             &added.original_currency}) {
    *text = kept(pool, *text);
  }
  // Not optional, so it is interned apart.
  added.currency = pool.intern(line.currency);
}

}  // namespace tallyhand::lines
