// The model's answers as records: the evidence wrappers every reported value comes in, the four
// tasks' answer records, the shared enumerations, and the written forms of checked values.
//
// Every reader follows the same strict rules, because whether an answer reads decides whether the
// ask escalates or fails:
//  1. the text is exactly one JSON value; only space, tab, LF and CR may follow it;
//  2. a record is an object whose keys are its field names, matched exactly; an unknown key or a
//     key given twice (even with equal values) refuses the whole answer;
//  3. a required field not given is refused; optional ones take their defaults or are absent;
//  4. a record may also be an array of its values in field order; only `start` and `end` of a
//     wrapper may be left off its end; a missing or extra element is refused;
//  5. types are strict: a text only a JSON string, a boolean only true or false, an integer only a
//     JSON integer in range (no fraction, no exponent); null only where a field says so;
//  6. an enumeration is a JSON string holding one of its names, or an object whose only key is
//     the name with the value null;
//  7. arrays and objects nested 128 levels deep or more are refused (127 are read).
// A refusal anywhere refuses the whole answer: no partial record is produced. The refusal's text
// is for developers only; no user sees it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tallyhand::ai {

struct ReadFailure {
  std::string message;
};

// A value the model found, with the passage it quoted and its own estimate of the passage's
// offsets in the text it was sent (0 when not given; only a hint).
template <typename T>
struct Found {
  T value{};
  std::string quote;
  std::int64_t start = 0;
  std::int64_t end = 0;
};
using FoundText = Found<std::string>;
using FoundChoice = Found<bool>;

// What a document is. Indices 0 to 6 in this order.
enum class DocumentKind : std::uint8_t { contract, amendment, invoice, distributor_report, statement, letter, other };
// Who must act next on a request.
enum class WhoseTurn : std::uint8_t { us, them, nobody };

enum class ContractKind : std::uint8_t {
  artist_exclusive, licence, coproduction, producer, remixer, featured, distribution, other
};
enum class PartyRole : std::uint8_t { label, artist, producer, licensor, licensee, distributor, other };
enum class RateChannel : std::uint8_t { any, streaming, download, physical, sync, other };
// "france" reads as `home`.
enum class RateTerritory : std::uint8_t { any, home, export_ };

std::string_view document_kind_name(DocumentKind kind) noexcept;
std::string_view whose_turn_name(WhoseTurn turn) noexcept;
std::string_view contract_kind_name(ContractKind kind) noexcept;
std::string_view party_role_name(PartyRole role) noexcept;
std::string_view rate_channel_name(RateChannel channel) noexcept;
std::string_view rate_territory_name(RateTerritory territory) noexcept;

// classify_document. `signed` and `document_date` may be absent or null.
struct RawClassification {
  DocumentKind kind = DocumentKind::other;
  std::string language;
  std::optional<FoundChoice> is_signed;
  std::vector<FoundText> parties;
  std::optional<FoundText> document_date;
};

// extract_invoice. Every key may be left out (read as null).
struct RawInvoice {
  std::optional<FoundText> vendor;
  std::optional<FoundText> number;
  std::optional<FoundText> date;
  std::optional<FoundText> total_excluding_tax;
  std::optional<FoundText> total_including_tax;
  std::optional<std::string> currency;
  std::optional<FoundText> purpose;
};

// detect_request. `what` and `due` may be absent or null.
struct RawRequest {
  bool is_request = false;
  std::optional<FoundText> what;
  std::optional<FoundText> due;
  WhoseTurn whose_turn = WhoseTurn::nobody;
};

struct RawParty {
  FoundText name;
  PartyRole role = PartyRole::other;
};
struct RawRate {
  RateChannel channel = RateChannel::any;
  RateTerritory territory = RateTerritory::any;
  FoundText percent;
};
struct RawAdvance {
  FoundText amount;
  std::string currency;
  bool recoupable = false;
};
struct RawOption {
  FoundText what;
  std::optional<FoundText> date;  // a wrapper without a value (or null) is no record
};

// extract_contract. All twelve keys are required; the wrapper fields ("loose": the document may
// not state them) take null, or an object without a value, as no record; lists may be empty,
// never null.
struct RawContract {
  ContractKind kind = ContractKind::other;
  std::vector<RawParty> parties;
  std::optional<FoundText> signature_date;
  std::optional<FoundText> effective_from;
  std::optional<FoundText> term;
  std::optional<FoundText> territory;
  std::optional<FoundChoice> exclusive;
  std::vector<RawRate> royalty_rates;
  std::vector<RawAdvance> advances;
  std::vector<RawOption> option_deadlines;
  std::optional<FoundChoice> cross_collateralised;
  std::optional<FoundText> accounting;
};

std::expected<RawClassification, ReadFailure> read_raw_classification(std::string_view text);
std::expected<RawInvoice, ReadFailure> read_raw_invoice(std::string_view text);
std::expected<RawRequest, ReadFailure> read_raw_request(std::string_view text);
std::expected<RawContract, ReadFailure> read_raw_contract(std::string_view text);

// A checked value with where its quote really lies in the document's canonical text and the page
// on which it starts (none when no page is known).
template <typename T>
struct Span {
  T value{};
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::uint32_t> page;
};
using TextSpan = Span<std::string>;
using ChoiceSpan = Span<bool>;

// The tally of one answer's checks.
struct ExtractionCounts {
  std::uint32_t kept = 0;
  std::uint32_t dropped_not_in_document = 0;
  std::uint32_t dropped_implausible = 0;

  friend bool operator==(const ExtractionCounts&, const ExtractionCounts&) = default;
};

// {"end", "page", "start", "value"}, "page" null when unknown; the optional forms write null for
// no span.
nlohmann::json write_span(const TextSpan& span);
nlohmann::json write_span(const ChoiceSpan& span);
nlohmann::json write_span(const std::optional<TextSpan>& span);
nlohmann::json write_span(const std::optional<ChoiceSpan>& span);
nlohmann::json write_span_list(const std::vector<TextSpan>& spans);
// {"dropped_implausible", "dropped_not_in_document", "kept"}.
nlohmann::json write_extraction_counts(const ExtractionCounts& counts);

}  // namespace tallyhand::ai
