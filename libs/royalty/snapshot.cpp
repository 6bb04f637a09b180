#include "royalty/snapshot.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/canonical_json.hpp"
#include "base/encoding.hpp"

namespace tallyhand::royalty {

using nlohmann::json;

std::string_view part_name(BreakdownPart part) {
  switch (part) {
    case BreakdownPart::track:
      return "track";
    case BreakdownPart::album_share:
      return "album_share";
    case BreakdownPart::album:
      return "album";
  }
  return "track";
}

namespace {

json exact(const base::Decimal& value) { return decimal_text(value, 8); }
json cents(const base::Decimal& value) { return decimal_text(value, 2); }

json period_json(const base::Period& period) {
  return json{{"from", month_text(period.from)}, {"to", month_text(period.to)}};
}

json texts(const std::vector<std::string>& values) {
  json array = json::array();
  for (const std::string& value : values) array.push_back(value);
  return array;
}

json provenance_json(const std::vector<Provenance>& entries) {
  json array = json::array();
  for (const Provenance& entry : entries) {
    json rows = json::array();
    for (const RowRange& range : entry.rows) rows.push_back(json::array({range.first, range.last}));
    array.push_back(json{{"report", entry.report}, {"rows", std::move(rows)}});
  }
  return array;
}

json breakdown_json(const BreakdownRow& row) {
  json abattement = nullptr;
  if (row.abattement) {
    abattement = json{{"label", row.abattement->label}, {"multiplier", exact(row.abattement->multiplier)}};
  }
  return json{
      {"track", row.track},
      {"part", part_name(row.part)},
      {"album", texts(row.album)},
      {"channel", terms::name_of(row.channel)},
      {"territory", terms::name_of(row.territory)},
      {"rate", exact(row.rate)},
      {"abattement", std::move(abattement)},
      {"quantity", exact(row.quantity)},
      {"base", exact(row.base)},
      {"royalty", exact(row.royalty)},
  };
}

json settlement_json(const std::optional<Settlement>& settlement) {
  if (!settlement) return nullptr;
  return json{
      {"stated", cents(settlement->stated)},
      {"due_now", cents(settlement->due_now)},
      {"over_stated", cents(settlement->over_stated)},
      {"carried", cents(settlement->carried)},
      {"unrecouped_close", exact(settlement->unrecouped_close)},
  };
}


const StatementFigures* find_statement(const RoyaltyOutcome& outcome, std::string_view account) {
  for (const StatementFigures& statement : outcome.statements) {
    if (statement.account == account) return &statement;
  }
  return nullptr;
}

}  // namespace

// The canonical JSON of the outcome written straight into one text, keys in the order that
// canonical JSON sorts them: what `canonical_json` gives for the values built below, without
// building them (an outcome of a million lines has tens of thousands of rows and ranges).
class OutcomeWriter {
 public:
  explicit OutcomeWriter(std::string& out) : out_(out) {}

  void text(std::string_view value) { base::append_canonical_string(out_, value); }
  void raw(std::string_view value) { out_.append(value); }
  void exact(const base::Decimal& value) { figure(value, 8); }
  void cents(const base::Decimal& value) { figure(value, 2); }
  void integer(std::uint64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
  }
  void boolean(bool value) { raw(value ? "true" : "false"); }

  template <typename List, typename Each>
  void array(const List& list, Each each) {
    out_.push_back('[');
    bool first = true;
    for (const auto& item : list) {
      if (!first) out_.push_back(',');
      first = false;
      each(item);
    }
    out_.push_back(']');
  }

  void texts(const std::vector<std::string>& values) {
    array(values, [&](const std::string& value) { text(value); });
  }

  void period(const base::Period& period) {
    raw("{\"from\":");
    text(month_text(period.from));
    raw(",\"to\":");
    text(month_text(period.to));
    raw("}");
  }

  void provenance(const std::vector<Provenance>& entries) {
    array(entries, [&](const Provenance& entry) {
      raw("{\"report\":");
      text(entry.report);
      raw(",\"rows\":");
      array(entry.rows, [&](const RowRange& range) {
        out_.push_back('[');
        integer(range.first);
        out_.push_back(',');
        integer(range.last);
        out_.push_back(']');
      });
      raw("}");
    });
  }

  // The entries of a booked amount, as written only where there are some: statements written
  // before they were listed keep their bytes.
  void bookings(const std::vector<Booking>& list) {
    array(list, [&](const Booking& b) {
      raw("{\"amount\":");
      exact(b.amount);
      raw(",\"booked\":");
      exact(b.booked);
      raw(",\"id\":");
      text(b.id);
      raw(",\"kind\":");
      text(terms::name_of(b.kind));
      raw(",\"month\":");
      text(month_text(b.month));
      raw(",\"recoupable\":");
      exact(b.recoupable);
      raw(",\"what\":");
      text(b.what);
      raw("}");
    });
  }

  // A pot a statement shares in: its figures as the run's outcome writes them, with its receipts
  // by track and currency and its costs one by one.
  void pot_detail(const PotFigures& pot) {
    raw("{\"adjusted\":");
    exact(pot.adjusted);
    raw(",\"cost_entries\":");
    bookings(pot.cost_entries);
    raw(",\"costs\":");
    exact(pot.costs);
    raw(",\"deficit_close\":");
    exact(pot.deficit_close);
    raw(",\"deficit_open\":");
    exact(pot.deficit_open);
    raw(",\"net\":");
    exact(pot.net);
    raw(",\"pot\":");
    text(pot.pot);
    raw(",\"receipt_lines\":");
    array(pot.receipt_lines, [&](const PotReceipt& r) {
      raw("{\"amount\":");
      exact(r.amount);
      raw(",\"converted\":");
      exact(r.converted);
      raw(",\"currency\":");
      text(r.currency);
      raw(",\"rate\":");
      exact(r.rate);
      raw(",\"track\":");
      text(r.track);
      raw("}");
    });
    raw(",\"receipts\":");
    exact(pot.receipts);
    raw("}");
  }

  void breakdown_row(const BreakdownRow& row) {
    raw("{\"abattement\":");
    if (row.abattement) {
      raw("{\"label\":");
      text(row.abattement->label);
      raw(",\"multiplier\":");
      exact(row.abattement->multiplier);
      raw("}");
    } else {
      raw("null");
    }
    raw(",\"album\":");
    texts(row.album);
    raw(",\"base\":");
    exact(row.base);
    raw(",\"channel\":");
    text(terms::name_of(row.channel));
    raw(",\"part\":");
    text(part_name(row.part));
    raw(",\"quantity\":");
    exact(row.quantity);
    raw(",\"rate\":");
    exact(row.rate);
    raw(",\"royalty\":");
    exact(row.royalty);
    raw(",\"territory\":");
    text(terms::name_of(row.territory));
    raw(",\"track\":");
    text(row.track);
    raw("}");
  }

  void statement(const StatementFigures& f) {
    raw("{\"account\":");
    text(f.account);
    raw(",\"adjusted\":");
    exact(f.adjusted);
    raw(",\"adjustments\":");
    array(f.adjustments, [&](const AppliedAdjustment& a) {
      raw("{\"earned\":");
      exact(a.earned);
      raw(",\"id\":");
      text(a.id);
      raw(",\"of_period\":");
      period(a.of_period);
      raw("}");
    });
    raw(",\"albums\":");
    array(f.albums, [&](const AlbumLine& album) {
      raw("{\"report\":");
      text(album.report);
      raw(",\"row\":");
      integer(album.row);
      raw(",\"split\":");
      boolean(album.split);
      raw(",\"tracks\":");
      texts(album.tracks);
      raw("}");
    });
    raw(",\"booked\":");
    exact(f.booked);
    if (!f.bookings.empty()) {
      raw(",\"bookings\":");
      bookings(f.bookings);
    }
    raw(",\"breakdown\":");
    array(f.breakdown, [&](const BreakdownRow& row) { breakdown_row(row); });
    raw(",\"brought_forward\":");
    exact(f.brought_forward);
    raw(",\"by_person\":");
    provenance(f.by_person);
    raw(",\"carried\":");
    cents(f.carried);
    raw(",\"carried_open\":");
    cents(f.carried_open);
    raw(",\"deals\":");
    array(f.deals, [&](const DealVersion& deal) {
      raw("{\"id\":");
      text(deal.id);
      raw(",\"version\":");
      integer(deal.version);
      raw("}");
    });
    raw(",\"due\":");
    cents(f.due);
    raw(",\"earned\":");
    exact(f.earned);
    raw(",\"escalations\":");
    array(f.escalations, [&](const EscalationProgress& entry) {
      raw("{\"counter\":");
      text(terms::name_of(entry.counter));
      raw(",\"deal\":");
      text(entry.deal);
      raw(",\"reached\":");
      boolean(entry.reached);
      raw(",\"threshold\":");
      exact(entry.threshold);
      raw(",\"value\":");
      exact(entry.value);
      raw("}");
    });
    raw(",\"gross_earned\":");
    exact(f.gross_earned);
    raw(",\"income\":");
    texts(f.income);
    raw(",\"paid_to_others\":");
    exact(f.paid_to_others);
    raw(",\"payable\":");
    cents(f.payable);
    raw(",\"payouts\":");
    array(f.payouts, [&](const Payout& payout) {
      raw("{\"due\":");
      cents(payout.due);
      raw(",\"payee\":");
      text(payout.payee);
      raw(",\"share\":");
      exact(payout.share);
      raw("}");
    });
    raw(",\"profit_shares\":");
    array(f.profit_shares, [&](const ProfitShare& share) {
      raw("{\"amount\":");
      exact(share.amount);
      raw(",\"pot\":");
      text(share.pot);
      raw(",\"share\":");
      exact(share.share);
      raw("}");
    });
    raw(",\"provenance\":");
    provenance(f.provenance);
    raw(",\"recouped\":");
    exact(f.recouped);
    raw(",\"settlement\":");
    if (f.settlement) {
      raw("{\"carried\":");
      cents(f.settlement->carried);
      raw(",\"due_now\":");
      cents(f.settlement->due_now);
      raw(",\"over_stated\":");
      cents(f.settlement->over_stated);
      raw(",\"stated\":");
      cents(f.settlement->stated);
      raw(",\"unrecouped_close\":");
      exact(f.settlement->unrecouped_close);
      raw("}");
    } else {
      raw("null");
    }
    raw(",\"unrecouped_close\":");
    exact(f.unrecouped_close);
    raw(",\"unrecouped_open\":");
    exact(f.unrecouped_open);
    raw("}");
  }

 private:
  // An amount as a JSON string; its text holds only digits, a point and a minus sign.
  void figure(const base::Decimal& value, int places) {
    out_.push_back('"');
    out_.append(decimal_text(value, places));
    out_.push_back('"');
  }

  std::string& out_;
};

std::string decimal_text(const base::Decimal& value, int places) {
  places = std::clamp(places, 0, base::Decimal::kMaxScale);
  // Rounding gives at most `places` places; the rest is padded in the text, which (unlike
  // rescaling the decimal) cannot overflow the mantissa.
  const base::Decimal rounded = value.round(places);
  std::string text = rounded.to_string();
  const int scale = rounded.scale();
  if (scale < places) {
    if (scale == 0) text.push_back('.');
    text.append(static_cast<std::size_t>(places - scale), '0');
  }
  return text;
}

std::string month_text(const base::YearMonthParts& month) { return month.to_text(); }

json statement_outcome_json(const StatementFigures& figures) {
  json deals = json::array();
  for (const DealVersion& deal : figures.deals) deals.push_back(json{{"id", deal.id}, {"version", deal.version}});

  json adjustments = json::array();
  for (const AppliedAdjustment& adjustment : figures.adjustments) {
    adjustments.push_back(json{{"id", adjustment.id},
                               {"of_period", period_json(adjustment.of_period)},
                               {"earned", exact(adjustment.earned)}});
  }

  json payouts = json::array();
  for (const Payout& payout : figures.payouts) {
    payouts.push_back(json{{"payee", payout.payee}, {"share", exact(payout.share)}, {"due", cents(payout.due)}});
  }

  json breakdown = json::array();
  for (const BreakdownRow& row : figures.breakdown) breakdown.push_back(breakdown_json(row));

  json profit_shares = json::array();
  for (const ProfitShare& share : figures.profit_shares) {
    profit_shares.push_back(json{{"pot", share.pot}, {"share", exact(share.share)}, {"amount", exact(share.amount)}});
  }

  json escalations = json::array();
  for (const EscalationProgress& entry : figures.escalations) {
    escalations.push_back(json{{"deal", entry.deal},
                               {"counter", terms::name_of(entry.counter)},
                               {"threshold", exact(entry.threshold)},
                               {"value", exact(entry.value)},
                               {"reached", entry.reached}});
  }

  json albums = json::array();
  for (const AlbumLine& album : figures.albums) {
    albums.push_back(json{{"report", album.report},
                          {"row", album.row},
                          {"tracks", texts(album.tracks)},
                          {"split", album.split}});
  }

  json result{
      {"account", figures.account},
      {"deals", std::move(deals)},
      {"gross_earned", exact(figures.gross_earned)},
      {"paid_to_others", exact(figures.paid_to_others)},
      {"adjusted", exact(figures.adjusted)},
      {"adjustments", std::move(adjustments)},
      {"earned", exact(figures.earned)},
      {"brought_forward", exact(figures.brought_forward)},
      {"booked", exact(figures.booked)},
      {"unrecouped_open", exact(figures.unrecouped_open)},
      {"recouped", exact(figures.recouped)},
      {"unrecouped_close", exact(figures.unrecouped_close)},
      {"payable", cents(figures.payable)},
      {"carried_open", cents(figures.carried_open)},
      {"due", cents(figures.due)},
      {"carried", cents(figures.carried)},
      {"settlement", settlement_json(figures.settlement)},
      {"payouts", std::move(payouts)},
      {"breakdown", std::move(breakdown)},
      {"profit_shares", std::move(profit_shares)},
      {"escalations", std::move(escalations)},
      {"provenance", provenance_json(figures.provenance)},
      {"income", texts(figures.income)},
      {"albums", std::move(albums)},
      {"by_person", provenance_json(figures.by_person)},
  };
  if (!figures.bookings.empty()) {
    json bookings = json::array();
    for (const Booking& b : figures.bookings) {
      bookings.push_back(json{{"amount", exact(b.amount)},
                              {"booked", exact(b.booked)},
                              {"id", b.id},
                              {"kind", terms::name_of(b.kind)},
                              {"month", month_text(b.month)},
                              {"recoupable", exact(b.recoupable)},
                              {"what", b.what}});
    }
    result["bookings"] = std::move(bookings);
  }
  return result;
}

namespace {

// The outcome's canonical JSON written into `out`; `written` is called after each statement with
// what is in `out` so far, and may take it (clearing `out`), so that a reader of the text in
// order need not hold it whole.
template <typename Written>
void write_run_outcome(const RoyaltyOutcome& outcome, std::string& out, Written written) {
  OutcomeWriter w(out);
  w.raw("{\"engine_version\":");
  w.text(kEngineVersion);
  w.raw(",\"left_out\":");
  w.array(outcome.left_out, [&](const LeftOutLine& line) {
    w.raw("{\"currency\":");
    w.text(line.currency);
    w.raw(",\"net\":");
    w.exact(line.net);
    w.raw(",\"report\":");
    w.text(line.report);
    w.raw(",\"row\":");
    w.integer(line.row);
    w.raw("}");
  });
  w.raw(",\"period\":");
  w.period(outcome.period);
  w.raw(",\"pots\":");
  w.array(outcome.pots, [&](const PotFigures& pot) {
    w.raw("{\"adjusted\":");
    w.exact(pot.adjusted);
    w.raw(",\"costs\":");
    w.exact(pot.costs);
    w.raw(",\"deficit_close\":");
    w.exact(pot.deficit_close);
    w.raw(",\"deficit_open\":");
    w.exact(pot.deficit_open);
    w.raw(",\"net\":");
    w.exact(pot.net);
    w.raw(",\"pot\":");
    w.text(pot.pot);
    w.raw(",\"receipts\":");
    w.exact(pot.receipts);
    w.raw("}");
  });
  w.raw(",\"statements\":");
  w.array(outcome.statements, [&](const StatementFigures& statement) {
    w.statement(statement);
    written(out);
  });
  w.raw("}");
}

}  // namespace

std::string run_outcome_json(const RoyaltyOutcome& outcome) {
  std::string out;
  write_run_outcome(outcome, out, [](std::string&) {});
  return out;
}

bool write_run_outcome_pieces(const RoyaltyOutcome& outcome, const std::function<bool(std::string_view)>& sink) {
  bool taken = true;
  std::string out;
  write_run_outcome(outcome, out, [&](std::string& text) {
    if (taken) taken = sink(text);
    text.clear();
  });
  if (taken && !out.empty()) taken = sink(out);
  return taken;
}

void append_run_outcome_json(std::string& out, const RoyaltyOutcome& outcome) {
  write_run_outcome(outcome, out, [](std::string&) {});
}

json run_outcome_value(const RoyaltyOutcome& outcome) {
  json left_out = json::array();
  for (const LeftOutLine& line : outcome.left_out) {
    left_out.push_back(
        json{{"currency", line.currency}, {"net", exact(line.net)}, {"report", line.report}, {"row", line.row}});
  }
  json pots = json::array();
  for (const PotFigures& pot : outcome.pots) {
    pots.push_back(json{{"adjusted", exact(pot.adjusted)},
                        {"costs", exact(pot.costs)},
                        {"deficit_close", exact(pot.deficit_close)},
                        {"deficit_open", exact(pot.deficit_open)},
                        {"net", exact(pot.net)},
                        {"pot", pot.pot},
                        {"receipts", exact(pot.receipts)}});
  }
  json statements = json::array();
  for (const StatementFigures& statement : outcome.statements) statements.push_back(statement_outcome_json(statement));

  return json{{"engine_version", kEngineVersion},
              {"left_out", std::move(left_out)},
              {"period", period_json(outcome.period)},
              {"pots", std::move(pots)},
              {"statements", std::move(statements)}};
}

std::string outcome_fingerprint(const RoyaltyOutcome& outcome) {
  // Hashed as it is written, a statement at a time: the text of a large period's outcome (a
  // range of rows a line) is never held whole.
  base::Blake3Hasher hasher;
  std::string out;
  write_run_outcome(outcome, out, [&](std::string& text) {
    hasher.update(text);
    text.clear();
  });
  hasher.update(out);
  return base::hex_encode(hasher.finalize());
}

std::optional<std::string> statement_json(const RoyaltyOutcome& outcome, std::string_view account) {
  const StatementFigures* statement = find_statement(outcome, account);
  if (statement == nullptr) return std::nullopt;
  std::string out;
  OutcomeWriter w(out);
  w.raw("{\"engine_version\":");
  w.text(kEngineVersion);
  w.raw(",\"period\":");
  w.period(outcome.period);
  std::vector<const PotFigures*> pots;
  for (const ProfitShare& share : statement->profit_shares) {
    const auto pot = std::ranges::find(outcome.pots, share.pot, &PotFigures::pot);
    if (pot != outcome.pots.end() && std::ranges::find(pots, &*pot) == pots.end()) pots.push_back(&*pot);
  }
  if (!pots.empty()) {
    w.raw(",\"pots\":");
    w.array(pots, [&](const PotFigures* pot) { w.pot_detail(*pot); });
  }
  w.raw(",\"statement\":");
  w.statement(*statement);
  w.raw("}");
  return out;
}

std::optional<std::string> statement_fingerprint(const RoyaltyOutcome& outcome, std::string_view account) {
  std::optional<std::string> text = statement_json(outcome, account);
  if (!text) return std::nullopt;
  return base::blake3_hex(*text);
}

std::vector<terms::PotClosing> outcome_pot_closings(const RoyaltyOutcome& outcome) {
  std::vector<terms::PotClosing> closings;
  closings.reserve(outcome.pots.size());
  for (const PotFigures& pot : outcome.pots) closings.push_back({pot.pot, outcome.period.to, pot.deficit_close});
  return closings;
}

std::vector<terms::Closing> outcome_closings(const RoyaltyOutcome& outcome) {
  std::vector<terms::Closing> closings;
  closings.reserve(outcome.statements.size());
  for (const StatementFigures& statement : outcome.statements) {
    terms::Closing closing;
    closing.account = statement.account;
    closing.through = outcome.period.to;
    closing.unrecouped = statement.settlement ? statement.settlement->unrecouped_close : statement.unrecouped_close;
    closing.carried = statement.settlement ? statement.settlement->carried : statement.carried;
    for (const EscalationProgress& entry : statement.escalations) closing.counters.push_back({entry.deal, entry.value});
    closings.push_back(std::move(closing));
  }
  return closings;
}

}  // namespace tallyhand::royalty
