/*
 * Turns one account's royalty figures into the JSON record of display texts that a statement is
 * laid out from, in English or French. A DocBuilder is made for a single call: its build fills the
 * record key by key, and the private methods below it supply the texts, arrays or nulls for the
 * parts. Amounts, shares and dates are written out through a few small formatting methods, so that
 * the language and the statement currency are applied in one place. The builder copies none of its
 * input: it works on references that must stay valid until build returns. Nothing is changed along
 * the way, so the methods can run in any order.
 */
#include "statement/statement_doc.hpp"

#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "periods/label_settings.hpp"
#include "statement/format.hpp"
#include "statement/source_spans.hpp"
#include "statement/statement_texts.hpp"

namespace tallyhand::statement {
namespace {

using base::Decimal;
using json = nlohmann::json;
using royalty::BreakdownPart;
using royalty::BreakdownRow;
using royalty::StatementFigures;

constexpr std::string_view kMiddleDot = " \u00B7 ";

// One country in both document languages. country_name compares code with text that is already
// trimmed and upper-cased, so a new entry needs an upper-case code to be found.
struct CountryNames {
  std::string_view code;
  std::string_view english;
  std::string_view french;
};
// The count is part of the type: adding a country means raising it as well, or the list does not
// compile.
constexpr std::array<CountryNames, 7> kCountries = {{
    {"FR", "France", "France"},
    {"US", "United States", "États-Unis"},
    {"CA", "Canada", "Canada"},
    {"GB", "United Kingdom", "Royaume-Uni"},
    {"BE", "Belgium", "Belgique"},
    {"DE", "Germany", "Allemagne"},
    {"CH", "Switzerland", "Suisse"},
}};

// What a statement pays, carries and still has to recoup: the settlement's figures when the
// statement settles against an amount already stated, its own otherwise.
struct Settled {
  Decimal payable;
  Decimal carried;
  Decimal unrecouped_close;
};

// Takes all three amounts from the same place, so that the payable, carried and unrecouped lines
// of one statement never mix the settlement's figures with the period's own.
Settled settled_figures(const StatementFigures& figures) {
  if (figures.settlement) {
    return {figures.settlement->due_now, figures.settlement->carried, figures.settlement->unrecouped_close};
  }
  return {figures.due, figures.carried, figures.unrecouped_close};
}

// The separator is written only once the output holds text, so one part comes out bare and no
// parts give an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Builds the record's parts in the document language.
class DocBuilder {
 public:
  DocBuilder(const StatementDocInput& input, const StatementDocCorrections& corrections)
      : in_(input), corrections_(corrections), texts_(statement_texts(input.english)), english_(input.english) {}

  // The settled figures are worked out once and serve the summary, the amount due and the carried
  // line, which therefore agree with each other.
  json build() const {
    const Settled settled = settled_figures(in_.figures);
    json doc = json::object();
    doc["lang"] = texts_.lang;
    doc["heading"] = heading();
    doc["title"] = fmt::format("{}{}{}", heading(), kMiddleDot, in_.recipient_name);
    // Both branches are made json so that the conditional has a single type; null marks a part
    // that the statement does not have.
    doc["example"] = in_.example ? json(texts_.example) : json(nullptr);
    doc["draft"] = in_.draft ? json{{"mark", texts_.draft_mark}, {"tag", texts_.draft_tag}} : json(nullptr);
    doc["label"] = {{"name", in_.label_name}, {"lines", in_.label_lines}};
    doc["recipient"] = {{"name", in_.recipient_name}, {"lines", in_.recipient_lines}};
    doc["period"] = period_label(in_.period, english_);
    doc["number"] = number();
    doc["issued"] = fmt::format("{} {}", in_.draft ? texts_.drafted_on : texts_.issued_on, date(in_.issued_on));
    doc["issued_ymd"] = json::array({in_.issued_on.year, in_.issued_on.month, in_.issued_on.day});
    doc["contract"] = in_.contract;
    doc["summary"] = summary(settled);
    // Only where there are some: a record without them lays out as before.
    if (!in_.figures.bookings.empty()) doc["bookings"] = {{"title", texts_.bookings}, {"rows", bookings(in_.figures.bookings)}};
    doc["due"] = {{"label", texts_.payable}, {"value", money(settled.payable)}};
    doc["carried"] = settled.carried.is_zero() ? json(nullptr) : json(labelled(texts_.carried, settled.carried));
    doc["payees"] = payees();
    doc["earnings"] = earnings();
    doc["earnings_total"] = money(earnings_total());
    doc["profit_shares"] = profit_shares();
    doc["paid_to_others"] = in_.figures.paid_to_others.is_zero()
                                ? json(nullptr)
                                : json(labelled(texts_.paid_to_others, in_.figures.paid_to_others));
    doc["escalations"] = escalations();
    doc["sources"] = source_rows(in_.figures.provenance);
    doc["tied"] = report_rows(in_.figures.by_person);
    doc["note"] = in_.payment_note ? json(*in_.payment_note) : json(nullptr);
    // The first sentence speaks of the reports listed: without any, only what stays true.
    doc["legal"] = fmt::format("{} {}", in_.figures.provenance.empty() ? texts_.legal_no_sources : texts_.legal_sources,
                               texts_.legal_rounding);
    doc["footer"] = footer();
    doc["attachment"] = texts_.attachment;
    doc["labels"] = labels();
    doc["replaces"] = replaces();
    doc["correction"] = correction();
    doc["earlier"] = earlier();
    doc["workings"] = workings();
    return doc;
  }

 private:
  // Writes an amount in the statement's own currency. An amount held in another currency must go
  // to format_money with its own code instead, as receipt_row does.
  std::string money(const Decimal& amount) const { return format_money(amount, in_.currency, english_); }
  std::string percent(const Decimal& fraction) const { return format_percent(fraction, english_); }
  std::string date(const DocDate& day) const { return format_date(day.year, day.month, day.day, english_); }
  std::string labelled(std::string_view label, const Decimal& amount) const {
    return fmt::format("{} {}", label, money(amount));
  }
  json row(std::string_view label, const Decimal& amount) const {
    return {{"label", label}, {"value", money(amount)}};
  }

  // True only for a correction that names the number it replaces. A correction without one still
  // gets its before and after table, but keeps the ordinary heading and a null "replaces".
  bool replaces_a_statement() const {
    return corrections_.correction.has_value() && corrections_.correction->replaced_number.has_value();
  }

  std::string_view heading() const { return replaces_a_statement() ? texts_.corrected_heading : texts_.heading; }

  // Version 1 is left unmentioned; from version 2 on, the version word and number follow the
  // statement number after a middle dot.
  std::string number() const {
    std::string text = fmt::format("{} {}", texts_.number, in_.number);
    if (in_.version >= 2) text += fmt::format("{}{} {}", kMiddleDot, texts_.version, in_.version);
    return text;
  }

  // The closing unrecouped balance comes from the settled figures, while the other rows come from
  // the period's own. The booked and carried_open rows appear only when they are not zero.
  json summary(const Settled& settled) const {
    const StatementFigures& f = in_.figures;
    json rows = json::array();
    rows.push_back(row(texts_.brought_forward, f.brought_forward));
    if (!f.booked.is_zero()) rows.push_back(row(texts_.booked, f.booked));
    // The list is tested rather than its sum, so adjustments of 50.00 and -50.00 still show a row,
    // with a total of zero.
    if (!f.adjustments.empty()) rows.push_back(row(texts_.earlier, f.adjusted));
    rows.push_back(row(texts_.royalties, f.earned));
    rows.push_back(row(texts_.recouped, f.recouped));
    rows.push_back(row(texts_.unrecouped_close, settled.unrecouped_close));
    if (!f.carried_open.is_zero()) rows.push_back(row(texts_.carried_open, f.carried_open));
    return rows;
  }

  // A booking's own text wins over the name of its kind. The kind serves as an index into
  // booking_kinds, so the order of that table must follow the enum.
  std::string booking_label(const royalty::Booking& b) const {
    const std::string what = b.what.empty() ? std::string(texts_.booking_kinds[static_cast<std::size_t>(b.kind)]) : b.what;
    return fmt::format("{}{}{} {}", what, kMiddleDot, month_name(b.month.month, english_), b.month.year);
  }

  std::string recoupable_of(const royalty::Booking& b) const {
    // The pattern depends on the document language and is known only at run time, hence
    // fmt::runtime. The compiler no longer checks it: a pattern that does not fit the two
    // arguments, the percentage and then the whole amount, throws when the statement is built.
    return fmt::format(fmt::runtime(texts_.recoupable_of), percent(b.recoupable), money(b.amount));
  }

  // One row per advance or cost the period booked: its text and month, the part of it to recoup
  // (the rows add up to the summary's booked amount), and its share of the whole amount.
  json bookings(const std::vector<royalty::Booking>& list) const {
    json rows = json::array();
    for (const royalty::Booking& b : list) {
      rows.push_back({{"label", booking_label(b)}, {"value", money(b.booked)}, {"note", recoupable_of(b)}});
    }
    return rows;
  }

  json payees() const {
    // Starts as an array on purpose: a default json value is null, and a list without entries
    // would then reach the record as null instead of an empty array.
    json rows = json::array();
    for (const royalty::Payout& payout : in_.figures.payouts) {
      rows.push_back({{"name", name_or_id(in_.payee_names, payout.payee)},
                      {"share", percent(payout.share)},
                      {"due", money(payout.due)}});
    }
    return rows;
  }

  // "Album · Intro, Night Drive, Coda, +4": the first three titles and how many are left out.
  std::string album_text(const std::vector<std::string>& tracks) const {
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < tracks.size() && i < 3; ++i) titles.push_back(name_or_id(in_.track_titles, tracks[i]));
    // The guard also keeps the unsigned subtraction from wrapping: seven tracks give "+4", three
    // give no count at all.
    if (tracks.size() > 3) titles.push_back(fmt::format("+{}", tracks.size() - 3));
    return fmt::format("{}{}{}", texts_.album, kMiddleDot, joined(titles, ", "));
  }

  // A row can carry an abattement and an album remark at once, in that order with a middle dot
  // between them. A row with neither gives null, not an empty text.
  json note_of(const BreakdownRow& r) const {
    std::vector<std::string> parts;
    if (r.abattement) {
      parts.push_back(fmt::format("{}{}{} {}", r.abattement->label, kMiddleDot, texts_.rate_times,
                                  significant_decimals(r.abattement->multiplier, english_)));
    }
    if (r.part == BreakdownPart::album_share) parts.emplace_back(texts_.album_share);
    if (r.part == BreakdownPart::album) parts.emplace_back(texts_.album_whole);
    return parts.empty() ? json(nullptr) : json(joined(parts, kMiddleDot));
  }

  // Any territory other than export_ is printed as the label's own country, so a further
  // enumerator would need its own case here.
  std::string territory(terms::Territory territory) const {
    if (territory == terms::Territory::export_) return std::string(texts_.export_territory);
    return country_name(in_.country, english_);
  }

  json earnings() const {
    json rows = json::array();
    for (const BreakdownRow& r : in_.figures.breakdown) {
      // The braces become a JSON object because each element is a pair that starts with a string.
      // An element of another shape would turn the whole row into an array.
      rows.push_back({
          {"track", r.part == BreakdownPart::album ? album_text(r.album) : name_or_id(in_.track_titles, r.track)},
          {"note", note_of(r)},
          {"channel", texts_.channels[static_cast<std::size_t>(r.channel)]},
          {"territory", territory(r.territory)},
          {"quantity", significant_decimals(r.quantity, english_)},
          {"base", money(r.base)},
          {"rate", percent(r.rate)},
          {"royalty", money(r.royalty)},
      });
    }
    return rows;
  }

  // The exact sum of the rows' royalties; a sum beyond the decimal's range (which no statement
  // comes near) keeps the last sum that fitted rather than a wrapped one.
  Decimal earnings_total() const {
    Decimal total;
    for (const BreakdownRow& r : in_.figures.breakdown) {
      if (auto sum = total.add(r.royalty)) total = *sum;
    }
    return total;
  }

  json profit_shares() const {
    json rows = json::array();
    for (const royalty::ProfitShare& share : in_.figures.profit_shares) {
      rows.push_back({{"pot", name_or_id(in_.pot_names, share.pot)},
                      {"share", percent(share.share)},
                      {"amount", money(share.amount)}});
    }
    return rows;
  }

  // Whether a threshold is reached is read from the figures and not worked out again from the
  // value and threshold printed beside it.
  json escalations() const {
    json rows = json::array();
    for (const royalty::EscalationProgress& step : in_.figures.escalations) {
      rows.push_back({{"label", step.reached ? texts_.threshold_reached : texts_.threshold_not_reached},
                      {"value", fmt::format("{} / {}", significant_decimals(step.value, english_),
                                            significant_decimals(step.threshold, english_))}});
    }
    return rows;
  }

  // "rows 3, 7 to 9"; "row 3" when the report gives one row.
  std::string row_ranges(const std::vector<royalty::RowRange>& ranges) const {
    // The size is tested before front(), which may not be called on an empty list. A single range
    // of several rows, such as 7 to 9, still takes the plural word.
    if (ranges.size() == 1 && ranges.front().first == ranges.front().last) {
      return fmt::format("{} {}", texts_.row, ranges.front().first);
    }
    std::vector<std::string> parts;
    for (const royalty::RowRange& range : ranges) {
      parts.push_back(range.first == range.last ? std::to_string(range.first)
                                                : fmt::format("{} {} {}", range.first, texts_.to, range.last));
    }
    return fmt::format("{} {}", texts_.rows, joined(parts, ", "));
  }

  // A source report's rows as the Part lists them while they are few ranges; past that, merged
  // into a few spans, each with the count of the account's rows in it ("rows 27 to 5,557: 1,204
  // of them; 9,000 to 9,120: 12 of them"), so that a report whose lines interleave many accounts
  // takes a line or two. The snapshot keeps every range.
  std::string source_spans(const std::vector<royalty::RowRange>& ranges) const {
    // Eight ranges are still listed one by one; a ninth switches to merged spans, of which there
    // are at most four. Row numbers are written with grouped digits only in the merged form.
    if (ranges.size() <= kExactRanges) return row_ranges(ranges);
    std::vector<std::string> parts;
    for (const SourceSpan& span : merge_source_spans(ranges, kMostSpans)) {
      const std::string count = group_digits(base::Decimal::from_int(static_cast<std::int64_t>(span.rows)), 0, english_);
      const std::string rows =
          span.first == span.last
              ? group_digits(base::Decimal::from_int(span.first), 0, english_)
              : fmt::format("{} {} {}", group_digits(base::Decimal::from_int(span.first), 0, english_), texts_.to,
                            group_digits(base::Decimal::from_int(span.last), 0, english_));
      // French sets a space before a colon and a semicolon. It is a no-break space here, so that a
      // line cannot begin with the punctuation mark.
      parts.push_back(fmt::format("{}{}: {} {}", rows, english_ ? "" : "\u00A0", count, texts_.of_them));
    }
    return fmt::format("{} {}", texts_.rows, joined(parts, english_ ? "; " : "\u00A0; "));
  }

  json source_rows(const std::vector<royalty::Provenance>& reports) const {
    json rows = json::array();
    for (const royalty::Provenance& report : reports) {
      rows.push_back({{"name", name_or_id(in_.report_names, report.report)}, {"rows", source_spans(report.rows)}});
    }
    return rows;
  }

  // Lists each range exactly however many there are, unlike source_rows, which merges long lists
  // into spans.
  json report_rows(const std::vector<royalty::Provenance>& reports) const {
    json rows = json::array();
    for (const royalty::Provenance& report : reports) {
      rows.push_back({{"name", name_or_id(in_.report_names, report.report)}, {"rows", row_ranges(report.rows)}});
    }
    return rows;
  }

  std::string footer() const {
    // Sixteen characters of the fingerprint are printed. Since substr starts at 0 it cannot throw,
    // and a shorter or empty fingerprint is printed as far as it goes.
    return fmt::format("{} {}{}{} {}{}{}", texts_.fingerprint, in_.fingerprint.substr(0, 16), kMiddleDot,
                       texts_.engine, in_.engine_version, kMiddleDot, texts_.prepared_with);
  }

  json labels() const {
    return {{"summary", texts_.summary},   {"payees", texts_.payees},
            {"earnings", texts_.earnings}, {"earnings_header", texts_.earnings_header},
            {"total", texts_.total},       {"profit_shares", texts_.profit_shares},
            {"escalations", texts_.escalations}, {"sources", texts_.sources},
            {"tied", texts_.tied},         {"note", texts_.note},
            {"earlier", texts_.earlier}};
  }

  json replaces() const {
    // This test has to come first: it establishes that both the correction and its replaced number
    // are set, and the two dereferences below rely on that.
    if (!replaces_a_statement()) return nullptr;
    const CorrectionFigures& c = *corrections_.correction;
    return fmt::format("{} {} {} {}", texts_.replaces, *c.replaced_number, texts_.replaces_of, date(c.replaced_on));
  }

  json correction_row(std::string_view label, const std::string& before, const std::string& after) const {
    return {{"label", label}, {"before", before}, {"after", after}};
  }

  // Builds the before and after table, or null when the statement corrects nothing. Royalties and
  // the period's payable are compared in every correction; what was already stated and what is
  // payable now are added only when a numbered statement is replaced.
  json correction() const {
    if (!corrections_.correction) return nullptr;
    const CorrectionFigures& c = *corrections_.correction;
    json rows = json::array();
    // The first row holds the column headings, under an empty label. Where a later row has no
    // earlier figure to compare, its "before" is an empty text.
    rows.push_back(correction_row("", std::string(texts_.before), std::string(texts_.after)));
    rows.push_back(correction_row(texts_.royalties, money(c.royalties_before), money(c.royalties_after)));
    rows.push_back(correction_row(texts_.payable_for_period, money(c.payable_before), money(c.payable_after)));
    if (c.replaced_number) {
      rows.push_back(correction_row(texts_.already_stated, "", money(c.already_stated)));
      rows.push_back(correction_row(texts_.payable_now, "", money(c.payable_now)));
      if (!c.over_stated.is_zero()) rows.push_back(correction_row(texts_.over_stated, "", money(c.over_stated)));
    }
    return {{"title", texts_.correction},
            {"reason", fmt::format("{}{}{}", texts_.reason, texts_.reason_separator, c.reason)},
            {"rows", std::move(rows)}};
  }

  json earlier() const {
    json rows = json::array();
    for (const EarlierCorrection& e : corrections_.earlier) {
      const std::string period = period_label(e.period, english_);
      // With a number, the text names the earlier statement and puts its period in parentheses;
      // without one, the period alone stands for it.
      const std::string what = e.number ? fmt::format("{} {} ({})", texts_.earlier_statement, *e.number, period)
                                        : period;
      rows.push_back({{"what", fmt::format("{}, {} {}", what, texts_.corrected_on, date(e.corrected_on))},
                      {"reason", e.reason},
                      {"value", money(e.amount)}});
    }
    return rows;
  }

  // The parts of the royalty line: from the detail's total to the royalties.
  json parts(const StatementWorkings& w) const {
    json rows = json::array();
    if (!w.shows_parts()) return rows;
    if (w.has_detail) rows.push_back(row(texts_.detail_total, w.detail));
    if (!w.pots.empty()) rows.push_back(row(texts_.profit_shares, w.profit_shares));
    if (!w.paid_to_others.is_zero()) {
      const std::string label =
          w.paid_to.empty() ? std::string(texts_.paid_out) : fmt::format("{} {}", texts_.paid_to, joined(w.paid_to, ", "));
      // Negated so that the column reads as a sum: a detail of 100.00, profit shares of 20.00 and
      // -30.00 paid out lead to royalties of 90.00.
      rows.push_back(row(label, -w.paid_to_others));
    }
    // Depends on whether an adjusted amount is set, not on its size, so one that comes to zero is
    // still listed.
    if (w.adjusted) rows.push_back(row(texts_.earlier, *w.adjusted));
    rows.push_back(row(texts_.royalties, w.earned));
    return rows;
  }

  json rounding(const StatementWorkings& w) const {
    if (!w.rounding_differs()) return nullptr;
    const Decimal total = w.detail.round(2);
    // Positive when the printed rows add up to more than the rounded total. With 0.99 as printed
    // and an exact detail of 0.999, the total rounds to 1.00 and the difference is -0.01. A
    // subtraction without a result counts as zero.
    const Decimal difference = w.detail_as_printed.sub(total).value_or(Decimal());
    return fmt::format(fmt::runtime(texts_.rounding), money(w.detail_as_printed), money(total), money(difference));
  }

  // What one track brought the pot in one currency: the amount in that currency and, for another
  // than the statement's, the rate; the value is the amount converted.
  json receipt_row(const royalty::PotReceipt& r) const {
    std::string label = name_or_id(in_.track_titles, r.track);
    // A receipt already in the statement's currency needs neither its original amount nor a rate,
    // since the value column shows the same money.
    if (r.currency != in_.currency) {
      label += fmt::format("{}{}{}{}", kMiddleDot, format_money(r.amount, r.currency, english_), kMiddleDot,
                           format_rate(r.rate, r.currency, in_.currency, english_));
    }
    // The "detail" flag sets the single receipts and cost entries apart from the pot's main rows,
    // which do not carry the key.
    return {{"label", std::move(label)}, {"value", money(r.converted)}, {"detail", true}};
  }

  // One block per profit share whose pot's figures are known.
  json pot_blocks(const StatementWorkings& w) const {
    json blocks = json::array();
    for (const PotWorkings& share : w.pots) {
      // A share whose pot is not known has no block here; it still appears under the record's
      // profit shares.
      if (!share.pot) continue;
      const royalty::PotFigures& pot = *share.pot;
      json rows = json::array();
      rows.push_back(row(texts_.pot_receipts, pot.receipts));
      for (const royalty::PotReceipt& r : pot.receipt_lines) rows.push_back(receipt_row(r));
      // Costs and an open deficit are negated, here and in the entries below, so that the block
      // reads downwards from the receipts to the pot's net and then this account's share of it.
      if (!pot.costs.is_zero()) rows.push_back(row(texts_.pot_costs, -pot.costs));
      for (const royalty::Booking& b : pot.cost_entries) {
        std::string label = booking_label(b);
        // recoupable is a fraction, so 1 means the whole amount counts and needs no remark. At 0.5
        // the label also gives the percentage and the full amount, while the value shows only the
        // booked part.
        if (b.recoupable != Decimal::from_int(1)) label += fmt::format("{}{}", kMiddleDot, recoupable_of(b));
        rows.push_back({{"label", std::move(label)}, {"value", money(-b.booked)}, {"detail", true}});
      }
      if (!pot.deficit_open.is_zero()) rows.push_back(row(texts_.pot_deficit, -pot.deficit_open));
      rows.push_back(row(texts_.pot_net, pot.net));
      rows.push_back(row(fmt::format("{} ({})", texts_.pot_share, percent(share.share)), share.amount));
      blocks.push_back({{"title", fmt::format("{}{}{}", texts_.pot_title, kMiddleDot, name_or_id(in_.pot_names, share.id))},
                        {"rows", std::move(rows)}});
    }
    return blocks;
  }

  // Computes the workings once and lets each section decide whether it has anything to say. Only
  // when all four are empty does the whole part become null; otherwise the empty ones go along as
  // empty arrays or null.
  json workings() const {
    const StatementWorkings w = statement_workings(in_.figures, in_.pots, in_.paid_to, in_.rates);
    json rows = parts(w);
    json rounded = rounding(w);
    json pots = pot_blocks(w);
    json rates = json::array();
    for (const RateUsed& rate : w.rates) rates.push_back(format_rate(rate.rate, rate.currency, in_.currency, english_));
    // Must stay ahead of the return below, which moves the sections out and leaves nothing
    // dependable to test.
    if (rows.empty() && rounded.is_null() && pots.empty() && rates.empty()) return nullptr;
    return {{"title", texts_.workings}, {"rows", std::move(rows)},  {"rounding", std::move(rounded)},
            {"pots", std::move(pots)},   {"rates_title", texts_.rates}, {"rates", std::move(rates)}};
  }

  // References to the caller's objects: the builder must not outlive them.
  const StatementDocInput& in_;
  const StatementDocCorrections& corrections_;
  const StatementTexts& texts_;
  bool english_;
};

}  // namespace

// The builder is a temporary that is gone when the statement ends, which is well within the life
// of both arguments. The returned record owns its strings and keeps no tie to the input.
json build_statement_doc(const StatementDocInput& input, const StatementDocCorrections& corrections) {
  return DocBuilder(input, corrections).build();
}

std::string name_or_id(const NameMap& names, std::string_view id) {
  // The map's default comparison takes only a std::string key, hence the copy of the identifier
  // for the lookup.
  const auto found = names.find(std::string(id));
  return found != names.end() ? found->second : std::string(id);
}

// Compares the normalised text, so " be " gives "Belgium" or "Belgique". An unlisted " it " comes
// back as "IT", not in its original spelling.
std::string country_name(std::string_view country, bool english) {
  std::string code = periods::trimmed_upper_case(country);
  for (const CountryNames& names : kCountries) {
    if (code == names.code) return std::string(english ? names.english : names.french);
  }
  return code;
}

}  // namespace tallyhand::statement
