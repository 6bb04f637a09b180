// Nothing the model says is believed on its own: each value is kept only when its quote is
// really in the document and the value is plausible for its kind. A kept value becomes a `Span`
// at the quote's located place; every check raises exactly one of the answer's counts.
//
// The checks locate quotes in the document's unmasked canonical text; masking keeps byte
// offsets, so the model's offsets in the masked text it was sent point at the same places.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/answers.hpp"
#include "documents/canonical_text.hpp"

namespace tallyhand::ai {

// One answer's checks: the document they run against and the counts they raise.
struct CheckContext {
  const documents::CanonicalText& document;
  ExtractionCounts counts{};
};

// Each primitive: negative claimed offsets become 0; the quote is located (`locate_quote`); not
// found raises `dropped_not_in_document` (the value is not looked at); found but implausible
// raises `dropped_implausible`; otherwise `kept` rises and the span keeps the value unchanged.
std::optional<ChoiceSpan> check_choice(CheckContext& context, const FoundChoice& found);
// Plausible when not empty once Unicode white space is trimmed from both ends.
std::optional<TextSpan> check_text(CheckContext& context, const FoundText& found);
// Plausible when written YYYY-MM-DD: three hyphen-separated unsigned integers of 4, 2 and 2
// characters, year 1950 to 2100, month 1 to 12, day 1 to 31 (not checked against the month).
std::optional<TextSpan> check_date(CheckContext& context, const FoundText& found);
// Plausible when the value holds at least one ASCII digit.
std::optional<TextSpan> check_amount(CheckContext& context, const FoundText& found);
// Plausible when the value, trimmed, without its trailing "%" signs, trimmed again and with
// commas as points, reads as a decimal number (plain or exponent form) from 0 to 100.
std::optional<TextSpan> check_percent(CheckContext& context, const FoundText& found);

// The number of the first page whose span holds the offset, both ends included.
std::optional<std::uint32_t> page_of_offset(std::span<const documents::PageSpan> pages, std::uint64_t offset);

// Exactly three ASCII capital letters.
bool is_currency_code(std::string_view text) noexcept;

// The checked answers of the four tasks.
struct CheckedClassification {
  DocumentKind kind = DocumentKind::other;
  std::string language;
  std::optional<ChoiceSpan> is_signed;
  std::vector<TextSpan> parties;
  std::optional<TextSpan> document_date;
};

struct CheckedInvoice {
  std::optional<TextSpan> vendor;
  std::optional<TextSpan> number;
  std::optional<TextSpan> date;
  std::optional<TextSpan> total_excluding_tax;
  std::optional<TextSpan> total_including_tax;
  std::optional<std::string> currency;  // kept only when a currency code; never counted
  std::optional<TextSpan> purpose;
};

struct CheckedRequest {
  bool is_request = false;  // the answer's, and only when `what` was kept
  std::optional<TextSpan> what;
  std::optional<TextSpan> due;
  WhoseTurn whose_turn = WhoseTurn::nobody;  // the answer's when `is_request`, else nobody
};

struct CheckedParty {
  TextSpan name;
  PartyRole role = PartyRole::other;
};
struct CheckedRate {
  RateChannel channel = RateChannel::any;
  RateTerritory territory = RateTerritory::any;
  TextSpan percent;
};
struct CheckedAdvance {
  TextSpan amount;
  std::string currency;
  bool recoupable = false;
};
struct CheckedOption {
  TextSpan what;
  std::optional<TextSpan> date;
};

struct CheckedContract {
  ContractKind kind = ContractKind::other;
  std::vector<CheckedParty> parties;
  std::optional<TextSpan> signature_date;
  std::optional<TextSpan> effective_from;
  std::optional<TextSpan> term;
  std::optional<TextSpan> territory;
  std::optional<ChoiceSpan> exclusive;
  std::vector<CheckedRate> royalty_rates;
  std::vector<CheckedAdvance> advances;
  std::vector<CheckedOption> option_deadlines;
  std::optional<ChoiceSpan> cross_collateralised;
  std::optional<TextSpan> accounting;
};

CheckedClassification check_answer(CheckContext& context, const RawClassification& answer);
CheckedInvoice check_answer(CheckContext& context, const RawInvoice& answer);
CheckedRequest check_answer(CheckContext& context, const RawRequest& answer);
// Values are checked in field order; an advance whose currency is no currency code is removed
// uncounted before its amount is checked; an option whose `what` is dropped takes its date with
// it, uncounted.
CheckedContract check_answer(CheckContext& context, const RawContract& answer);

}  // namespace tallyhand::ai
