// A statement of one account with as many earnings rows as a test needs, and its document
// record, for the tests that typeset statements.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "statement/statement_doc.hpp"

namespace tallyhand::statement::testing {

inline base::Decimal dec(std::string_view text) { return base::Decimal::parse(text).value(); }

struct StatementFixture {
  royalty::StatementFigures figures;
  NameMap titles, payees, pots, reports;
  std::string snapshot = R"({"engine_version":"0.7.0","period":{"from":"2025-01","to":"2025-06"},"statement":{}})";
  std::string fingerprint = "5e8f1c2d3b4a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

  explicit StatementFixture(int rows = 3) {
    figures.account = "acc-1";
    figures.brought_forward = dec("500.00000000");
    figures.earned = dec("150.12500000");
    figures.recouped = dec("150.12500000");
    figures.unrecouped_close = dec("349.87500000");
    figures.due = dec("0.00");
    figures.carried = dec("0.00");
    figures.provenance = {{"r1", {{1, static_cast<std::uint32_t>(rows)}}}};
    for (int i = 0; i < rows; ++i) {
      royalty::BreakdownRow row;
      row.track = "t" + std::to_string(i);
      row.channel = i % 2 == 0 ? terms::Channel::streaming : terms::Channel::download;
      row.territory = i % 3 == 0 ? terms::Territory::export_ : terms::Territory::home;
      row.rate = dec("0.15");
      row.quantity = dec("1204");
      row.base = dec("100.25");
      row.royalty = dec("15.0375");
      figures.breakdown.push_back(row);
      titles.emplace(row.track, "Track number " + std::to_string(i));
    }
    reports = {{"r1", "Believe 2025-T1"}};
  }

  StatementDocInput input(bool english = true) const {
    return StatementDocInput{
        .label_name = "Disques Pemdry",
        .label_lines = {"12 rue des Lilas", "75011 Paris"},
        .recipient_name = "Ana Lune",
        .recipient_lines = {"3 quai Sud"},
        .contract = "C-2021-04",
        .number = "2025-06-001",
        .currency = "EUR",
        .country = "FR",
        .payment_note = "Paid by bank transfer within 30 days.",
        .figures = figures,
        .track_titles = titles,
        .payee_names = payees,
        .pot_names = pots,
        .report_names = reports,
        .snapshot = snapshot,
        .fingerprint = fingerprint,
        .engine_version = "0.7.0",
        .issued_on = {2025, 7, 3},
        .period = {{2025, 1}, {2025, 6}},
        .version = 1,
        .english = english,
        .example = false,
        .draft = false,
    };
  }

  nlohmann::json doc(bool english = true) const { return build_statement_doc(input(english), {}); }
};

// A French statement that shows every block: two payees, an album line, an abattement, a profit
// share, an escalation, rows tied by the label, a correction of an earlier statement and a note.
// The committed fixture of the development command's `statement-pdf` is its record.
struct FullStatementFixture : StatementFixture {
  FullStatementFixture() : StatementFixture(4) {
    figures.booked = dec("200");
    figures.adjustments = {{"adj-1", {{2024, 7}, {2024, 12}}, dec("-4.5")}};
    figures.adjusted = dec("-4.5");
    figures.payouts = {{"p1", dec("0.6"), dec("60.00")}, {"p2", dec("0.4"), dec("40.00")}};
    figures.profit_shares = {{"pot-1", dec("0.5"), dec("25.5")}};
    figures.paid_to_others = dec("7.25");
    figures.escalations = {{"d1", terms::StepCounter::units, dec("50000"), dec("12500"), false}};
    figures.provenance = {{"r1", {{3, 3}, {7, 9}}}, {"r2", {{1, 40}}}};
    figures.by_person = {{"r1", {{8, 8}}}};
    royalty::BreakdownRow album = figures.breakdown[0];
    album.part = royalty::BreakdownPart::album;
    album.album = {"t0", "t1", "t2", "t3", "t4"};
    album.abattement = royalty::AppliedAbattement{"Export", dec("0.5")};
    figures.breakdown.push_back(album);
    payees = {{"p1", "Ana Lune SARL"}, {"p2", "Éditions Sud"}};
    pots = {{"pot-1", "Pot de l'album"}};
    reports["r2"] = "Bandcamp 2025";
    // The royalty line from its parts: 5 rows of 15.0375, the share of a pot of 60 less 9 of
    // costs, less what was paid to another contract, with the correction carried.
    pot_figures = {{"pot-1", dec("60"), dec("9"), dec("0"), dec("0"), dec("51"), dec("0"), {}, {}}};
    figures.gross_earned = dec("100.6875");
    figures.earned = dec("88.9375");
    figures.recouped = dec("88.9375");
    figures.unrecouped_close = dec("611.0625");
  }

  nlohmann::json full_doc() const {
    StatementDocCorrections corrections;
    corrections.earlier = {{"rapport manquant", "2024-12-003", {{2024, 7}, {2024, 12}}, {2025, 3, 5}, dec("-4.5")}};
    StatementDocInput full = input(false);
    full.pots = pot_figures;
    full.paid_to = {"Max Prod"};
    full.rates = {{"USD", dec("0.9")}};
    return build_statement_doc(full, corrections);
  }

  std::vector<royalty::PotFigures> pot_figures;
};

}  // namespace tallyhand::statement::testing
