// The fixed texts of the statement document, in English and in French.
#pragma once

#include <array>
#include <string_view>

namespace tallyhand::statement {

struct StatementTexts {
  std::string_view lang;
  std::string_view heading;
  std::string_view corrected_heading;
  std::string_view example;
  std::string_view draft_tag;
  std::string_view draft_mark;
  std::string_view number;   // before the statement number
  std::string_view version;  // before the version
  std::string_view issued_on;
  std::string_view summary;
  std::string_view brought_forward;
  std::string_view booked;
  std::string_view earlier;  // the summary row of corrections and the title of their block
  std::string_view royalties;
  std::string_view recouped;
  std::string_view unrecouped_close;
  std::string_view carried_open;
  std::string_view payable;
  std::string_view carried;
  std::string_view payees;
  std::string_view earnings;
  std::array<std::string_view, 7> earnings_header;
  std::string_view total;
  std::string_view profit_shares;
  std::string_view paid_to_others;
  std::string_view escalations;
  std::string_view threshold_reached;
  std::string_view threshold_not_reached;
  std::string_view sources;
  std::string_view tied;
  std::string_view note;
  std::string_view album;
  std::string_view album_whole;
  std::string_view album_share;
  std::string_view rate_times;
  std::string_view rows;
  std::string_view row;  // before a single row number
  std::string_view to;
  std::string_view of_them;  // after the count of rows in a span of the sources
  std::string_view legal_sources;
  std::string_view legal_rounding;
  std::string_view fingerprint;
  std::string_view engine;
  std::string_view prepared_with;
  std::string_view attachment;
  std::array<std::string_view, 5> channels;  // streaming, download, physical, sync, other
  std::string_view export_territory;
  std::string_view replaces;
  std::string_view replaces_of;
  std::string_view correction;
  std::string_view reason;
  std::string_view reason_separator;
  std::string_view payable_for_period;
  std::string_view before;
  std::string_view after;
  std::string_view already_stated;
  std::string_view payable_now;
  std::string_view over_stated;
  std::string_view earlier_statement;
  std::string_view corrected_on;
  std::string_view drafted_on;  // before the date of a draft, which is not issued
  // How the royalty line adds up.
  std::string_view workings;
  std::string_view detail_total;
  std::string_view paid_to;       // before the names of the contracts paid out of this one
  std::string_view paid_out;      // the same when their names are not known
  std::string_view rounding;      // the rows as printed, the exact total, the difference
  std::string_view pot_title;     // before the pot's name
  std::string_view pot_receipts;
  std::string_view pot_costs;
  std::string_view pot_deficit;
  std::string_view pot_net;
  std::string_view pot_share;     // before the share
  std::string_view rates;
  // The advances and costs booked in the period, one by one.
  std::string_view bookings;
  std::array<std::string_view, 3> booking_kinds;  // opening balance, advance, cost
  std::string_view recoupable_of;  // the share, then the whole amount
  // The legal text's first sentence without the reports it speaks of.
  std::string_view legal_no_sources;
};

// The texts of the document language.
const StatementTexts& statement_texts(bool english);

}  // namespace tallyhand::statement
