// The 28 members of a stored report line, in their written order, and the one place where a
// `Line` is built from what a reader found (`make_line`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "reports/lines.hpp"
#include "reports/texts.hpp"
#include "reports/template.hpp"
#include "terms/sale.hpp"

namespace tallyhand::lines {

enum class Member : std::uint8_t {
  row_no, kind, sale_month, isrc, upc, track_title, track_artist, release_title, release_artist, catalogue_no,
  label, sales_type, store_raw, store, territory_raw, country, territory, channel, usage, product_level, product,
  quantity, gross, net, currency, original_currency, fx_rate, fee,
};

inline constexpr std::size_t kMemberCount = 28;

// The JSON key of each member, by position.
inline constexpr std::array<std::string_view, kMemberCount> kMemberNames{
    "row_no",        "kind",         "sale_month",    "isrc",          "upc",
    "track_title",   "track_artist", "release_title", "release_artist", "catalogue_no",
    "label",         "sales_type",   "store_raw",     "store",         "territory_raw",
    "country",       "territory",    "channel",       "usage",         "product_level",
    "product",       "quantity",     "gross",         "net",           "currency",
    "original_currency", "fx_rate",  "fee",
};

constexpr std::uint32_t bit_of(Member member) { return std::uint32_t{1} << static_cast<unsigned>(member); }

// The ten members a line cannot do without; none of them accepts null.
inline constexpr std::uint32_t kRequiredMembers =
    bit_of(Member::row_no) | bit_of(Member::kind) | bit_of(Member::sale_month) | bit_of(Member::territory) |
    bit_of(Member::channel) | bit_of(Member::usage) | bit_of(Member::product_level) | bit_of(Member::quantity) |
    bit_of(Member::net) | bit_of(Member::currency);

// What a reader found for one line, texts as views into its buffers (which must outlive the
// call of `make_line`). Absent optional members are empty.
struct LineParts {
  std::uint32_t row_no = 0;
  reports::LineKind kind = reports::LineKind::sale;
  base::YearMonthParts sale_month;
  std::optional<std::string_view> isrc, upc, track_title, track_artist, release_title, release_artist,
      catalogue_no, label, sales_type, store_raw, store, territory_raw, country;
  terms::Territory territory = terms::Territory::home;
  terms::Channel channel = terms::Channel::other;
  terms::Usage usage = terms::Usage::other;
  reports::ProductLevel product_level = reports::ProductLevel::track;
  std::optional<reports::ProductLevel> product;
  base::Decimal quantity;
  std::optional<base::Decimal> gross;
  base::Decimal net;
  std::string_view currency;
  std::optional<std::string_view> original_currency;
  std::optional<base::Decimal> fx_rate;
  std::optional<base::Decimal> fee;
};

// How a reader keeps the texts of each text member in the pool of its lines: each member's
// texts interned, or copied once a member's texts prove not to repeat (see reports::ColumnTexts).
struct MemberTexts {
  explicit MemberTexts(reports::TextPool& pool) : pool(pool) {}

  reports::TextPool& pool;
  // isrc to country, then original_currency.
  std::array<reports::ColumnTexts, 14> columns;
};

// Makes `line` (a default `Line`) the line the parts describe; the texts go into `texts`.
void make_line(const LineParts& parts, MemberTexts& texts, reports::Line& line);

}  // namespace tallyhand::lines
