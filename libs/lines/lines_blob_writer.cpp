// The writer of the lines blob: members in their fixed order, no white space, so that the same
// lines always give the same bytes.
#include <simdjson.h>

#include <array>
#include <charconv>
#include <cstring>

#include "lines/line_members.hpp"
#include "lines/lines_blob.hpp"
#include "reports/line_text.hpp"

namespace tallyhand::lines {
namespace {

using reports::Line;

// About the size of a written line with its usual texts; the output is reserved once from it.
constexpr std::size_t kTypicalLineBytes = 480;

// Appends to a string that the caller owns and must keep alive; one writer serves a whole list,
// since the only state it carries, `first_`, is set anew by each `line` call.
class LineWriter {
 public:
  explicit LineWriter(std::string& out) : out_(out) {}

  void line(const Line& line) {
    out_ += '{';
    // Without this reset the second line's first key would follow its brace with a comma, as in
    // `{,"`, which is not JSON.
    first_ = true;
    key(Member::row_no);
    integer(line.row_no);
    key(Member::kind);
    name(reports::name_of(line.kind));
    key(Member::sale_month);
    month(line.sale_month);
    optional_text(Member::isrc, reports::text_of(line.isrc));
    optional_text(Member::upc, reports::text_of(line.upc));
    optional_text(Member::track_title, reports::text_of(line.track_title));
    optional_text(Member::track_artist, reports::text_of(line.track_artist));
    optional_text(Member::release_title, reports::text_of(line.release_title));
    optional_text(Member::release_artist, reports::text_of(line.release_artist));
    optional_text(Member::catalogue_no, reports::text_of(line.catalogue_no));
    optional_text(Member::label, reports::text_of(line.label));
    // Absent, this member is left out altogether, unlike the other optional texts, which are
    // written as null; `product` below is treated the same way.
    if (const auto sales_type = reports::text_of(line.sales_type)) optional_text(Member::sales_type, sales_type);
    optional_text(Member::store_raw, reports::text_of(line.store_raw));
    optional_text(Member::store, reports::text_of(line.store));
    optional_text(Member::territory_raw, reports::text_of(line.territory_raw));
    optional_text(Member::country, reports::text_of(line.country));
    key(Member::territory);
    name(terms::name_of(line.territory));
    key(Member::channel);
    name(terms::name_of(line.channel));
    key(Member::usage);
    name(terms::name_of(line.usage));
    key(Member::product_level);
    name(reports::name_of(line.product_level));
    if (line.product) {
      key(Member::product);
      name(reports::name_of(*line.product));
    }
    key(Member::quantity);
    // Amounts go out as quoted texts, not JSON numbers, so a reader does not round them through a
    // floating-point type.
    decimal(line.quantity);
    optional_decimal(Member::gross, line.gross);
    key(Member::net);
    decimal(line.net);
    key(Member::currency);
    text(line.currency);
    optional_text(Member::original_currency, reports::text_of(line.original_currency));
    optional_decimal(Member::fx_rate, line.fx_rate);
    optional_decimal(Member::fee, line.fee);
    out_ += '}';
  }

 private:
  // The member's name with its quotation marks and colon, after a comma unless it is the first
  // of its line, appended at once.
  void key(Member member) {
    // The enumerator's value is the index, so `Member` and `kMemberNames` must list the members in
    // the same order.
    const std::string& written = member_keys()[static_cast<std::size_t>(member)];
    // A stored key begins with its comma, as in `,"x":`; for the first member `substr(1)` drops
    // that one character and leaves `"x":`.
    out_.append(first_ ? std::string_view(written).substr(1) : std::string_view(written));
    first_ = false;
  }

  static const std::array<std::string, kMemberCount>& member_keys() {
    // Built on the first call and shared from then on; the initialisation of a local static runs
    // once even when several threads arrive together.
    static const std::array<std::string, kMemberCount> keys = [] {
      std::array<std::string, kMemberCount> made;
      for (std::size_t i = 0; i < kMemberCount; ++i) made[i] = ",\"" + std::string(kMemberNames[i]) + "\":";
      return made;
    }();
    return keys;
  }

  void integer(std::int64_t value) {
    // A signed 64-bit integer takes at most 20 characters with its sign, so the conversion cannot
    // run out of room and its error code is not looked at.
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    out_.append(digits, written.ptr);
  }

  // The inner object writes its two keys by hand and leaves `first_` alone, so the outer line's
  // next key still gets its comma.
  void month(base::YearMonthParts month) {
    out_ += "{\"year\":";
    integer(month.year);
    out_ += ",\"month\":";
    integer(month.month);
    out_ += '}';
  }

  // Copies the bytes between quotation marks without escaping, so it is only for texts that hold
  // no quotation mark, reverse solidus or control character; free text goes through `text`. The
  // string grows once, by the length plus 2, and is then filled in place.
  void name(std::string_view name) {
    const std::size_t at = out_.size();
    out_.resize(at + name.size() + 2);
    char* to = out_.data() + at;
    *to = '"';
    std::memcpy(to + 1, name.data(), name.size());
    to[name.size() + 1] = '"';
  }

  void decimal(const base::Decimal& value) { name(value.to_string()); }

  // A JSON string: the quotation mark, the reverse solidus and the control characters escaped,
  // every other byte (non-ASCII included) as it is.
  void text(std::string_view text) {
    out_ += '"';
    // Start of the bytes not yet copied. Plain stretches are appended in one piece: for `a"b` the
    // loop appends `a` at index 1, escapes the mark, sets `run` to 2, and the append after the
    // loop adds `b`.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Where `char` is signed, a byte of 0x80 or more would be negative and pass for a control
      // character; the cast keeps it above 0x20.
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text.data() + run, i - run);
      escape(c);
      run = i + 1;
    }
    out_.append(text.data() + run, text.size() - run);
    out_ += '"';
  }

  void escape(unsigned char c) {
    switch (c) {
      case '"': out_ += "\\\""; return;
      case '\\': out_ += "\\\\"; return;
      case '\b': out_ += "\\b"; return;
      case '\f': out_ += "\\f"; return;
      case '\n': out_ += "\\n"; return;
      case '\r': out_ += "\\r"; return;
      case '\t': out_ += "\\t"; return;
      default: break;
    }
    constexpr char kHex[] = "0123456789abcdef";
    out_ += "\\u00";
    out_ += kHex[c >> 4];
    out_ += kHex[c & 0xF];
  }

  // The key is written either way; null marks an absent value and stays distinct from an empty
  // text, which is written as `""`.
  void optional_text(Member member, std::optional<std::string_view> value) {
    key(member);
    if (value) {
      text(*value);
    } else {
      out_ += "null";
    }
  }

  void optional_decimal(Member member, const std::optional<base::Decimal>& value) {
    key(member);
    if (value) {
      decimal(*value);
    } else {
      out_ += "null";
    }
  }

  std::string& out_;
  bool first_ = true;
};

LinesBlobError not_utf8() { return LinesBlobError("a text of the lines is not valid UTF-8"); }

}  // namespace

std::expected<std::string, LinesBlobError> write_lines(std::span<const Line> lines) {
  std::string out;
  // The 2 is for the brackets. The rest is an estimate: 1000 lines reserve 480,002 bytes, and
  // longer texts merely make the string grow again.
  out.reserve(2 + lines.size() * kTypicalLineBytes);
  out += '[';
  LineWriter writer(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += ',';
    writer.line(lines[i]);
  }
  out += ']';
  // One check over the finished output covers each text copied into it. The quotation marks around
  // a text are ASCII, so a sequence cut off at the end of one text cannot be completed by the
  // next.
  if (!simdjson::validate_utf8(out.data(), out.size())) return std::unexpected(not_utf8());
  return out;
}

}  // namespace tallyhand::lines
