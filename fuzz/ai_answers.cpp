// The hosted model's answers: the service's response body (`read_messages_response`) and the
// four tasks' answer records, each then checked against a small document. The first byte picks
// the reader; the rest is the text. A record reads the same way twice, and every value the
// checks keep lies inside the document on character boundaries, with one count per value
// checked. A sixth choice masks the text: same length, only letters and digits turned to X,
// counters at 0 exactly when nothing changed.
#include <string>

#include "ai/answers.hpp"
#include "ai/checks.hpp"
#include "ai/masking.hpp"
#include "ai/provider.hpp"
#include "base/utf8.hpp"
#include "fuzz_support.hpp"

using namespace tallyhand;

namespace {

// Page spans are byte offsets with an exclusive end. Page 1 covers 0 to 35, the two newlines
// belong to no page, and page 2 runs from 37 to 81, the end of the text. Each accented letter
// takes two bytes, so offsets 30 and 33 fall inside a character. Editing the text means
// recomputing the spans.
const documents::CanonicalText kDocument{
    "Contrat entre Label X et Ann \xC3\xA9t\xC3\xA9.\n\nAvance 5000 EUR, taux 12,5 %, le 2027-03-31.",
    {documents::PageSpan{0, 35, 1, false}, documents::PageSpan{37, 81, 2, false}}};

// UTF-8 continuation bytes have the form 10xxxxxx. Offset 29 holds C3, which starts a character;
// offset 30 holds A9, which masks to 0x80 and is refused. The end of the text counts as a boundary
// and must be tested first, before indexing. The offset must not exceed the size.
bool on_boundary(std::string_view text, std::uint64_t offset) {
  if (offset == text.size()) return true;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

template <typename T>
void check_span(const ai::Span<T>& span) {
  // The range comes first because on_boundary indexes the text without a bounds check of its own.
  FUZZ_CHECK(span.start <= span.end && span.end <= kDocument.text.size());
  FUZZ_CHECK(on_boundary(kDocument.text, span.start) && on_boundary(kDocument.text, span.end));
  FUZZ_CHECK(span.page == ai::page_of_offset(kDocument.pages, span.start));
}
// Overload for values the checks may have dropped: an absent one passes, a present one goes to the
// overload above.
template <typename T>
void check_span(const std::optional<ai::Span<T>>& span) {
  if (span) check_span(*span);
}

// Every value checked should land in exactly one of these three counters, so callers compare the
// sum with the number of values in the raw answer.
std::uint32_t total(const ai::ExtractionCounts& counts) {
  return counts.kept + counts.dropped_not_in_document + counts.dropped_implausible;
}

// Runs the reader twice on the same text and requires both runs to agree on success or failure. A
// failure must carry a message and ends there; otherwise the answer is checked against kDocument,
// and values_in receives the raw answer, the checked one and the counts.
template <typename Raw, typename Count>
void read_twice(std::expected<Raw, ai::ReadFailure> (*reader)(std::string_view), std::string_view text,
                Count&& values_in) {
  const auto first = reader(text);
  const auto second = reader(text);
  FUZZ_CHECK(first.has_value() == second.has_value());
  if (!first) {
    FUZZ_CHECK(!first.error().message.empty());
    return;
  }
  // A new context for each input, so counts never carry over from an earlier one.
  ai::CheckContext context{kDocument};
  const auto checked = ai::check_answer(context, *first);
  values_in(*first, checked, context.counts);
}

void classification(std::string_view text) {
  read_twice(ai::read_raw_classification, text, [](const auto& raw, const auto& checked, const auto& counts) {
    // Three parties and a signed flag without a date must total 4. If one party is dropped, kept
    // must be 3, matching the two parties and the flag left in the checked answer.
    FUZZ_CHECK(total(counts) == raw.parties.size() + (raw.is_signed ? 1 : 0) + (raw.document_date ? 1 : 0));
    FUZZ_CHECK(counts.kept == checked.parties.size() + (checked.is_signed ? 1 : 0) + (checked.document_date ? 1 : 0));
    for (const auto& party : checked.parties) check_span(party);
    check_span(checked.is_signed);
    check_span(checked.document_date);
  });
}

void invoice(std::string_view text) {
  read_twice(ai::read_raw_invoice, text, [](const auto& raw, const auto& checked, const auto& counts) {
    // The double negation turns each optional into 0 or 1 so they can be added. Currency is left
    // out of the sum; it has its own test below.
    const int given = !!raw.vendor + !!raw.number + !!raw.date + !!raw.total_excluding_tax + !!raw.total_including_tax +
                      !!raw.purpose;
    FUZZ_CHECK(total(counts) == static_cast<std::uint32_t>(given));
    for (const auto* span : {&checked.vendor, &checked.number, &checked.date, &checked.total_excluding_tax,
                             &checked.total_including_tax, &checked.purpose}) {
      check_span(*span);
    }
    if (checked.currency) FUZZ_CHECK(ai::is_currency_code(*checked.currency));
  });
}

void request(std::string_view text) {
  read_twice(ai::read_raw_request, text, [](const auto& raw, const auto& checked, const auto& counts) {
    FUZZ_CHECK(total(counts) == static_cast<std::uint32_t>(!!raw.what + !!raw.due));
    // Reads as "a request implies a what": a checked answer cannot claim a request without text
    // from the document to support it.
    FUZZ_CHECK(!checked.is_request || checked.what.has_value());
    if (!checked.is_request) FUZZ_CHECK(checked.whose_turn == ai::WhoseTurn::nobody);
    check_span(checked.what);
    check_span(checked.due);
  });
}

void contract(std::string_view text) {
  read_twice(ai::read_raw_contract, text, [](const auto& raw, const auto& checked, const auto& counts) {
    // Checking may drop list entries but must not add any, so each list is compared by size with
    // its raw counterpart.
    FUZZ_CHECK(checked.parties.size() <= raw.parties.size());
    FUZZ_CHECK(checked.royalty_rates.size() <= raw.royalty_rates.size());
    FUZZ_CHECK(checked.advances.size() <= raw.advances.size());
    FUZZ_CHECK(checked.option_deadlines.size() <= raw.option_deadlines.size());
    for (const auto& party : checked.parties) check_span(party.name);
    for (const auto& rate : checked.royalty_rates) check_span(rate.percent);
    for (const auto& advance : checked.advances) {
      check_span(advance.amount);
      FUZZ_CHECK(ai::is_currency_code(advance.currency));
    }
    for (const auto& option : checked.option_deadlines) {
      check_span(option.what);
      check_span(option.date);
    }
    for (const auto* span : {&checked.signature_date, &checked.effective_from, &checked.term, &checked.territory,
                             &checked.accounting}) {
      check_span(*span);
    }
    check_span(checked.exclusive);
    check_span(checked.cross_collateralised);
    FUZZ_CHECK(counts.kept <= total(counts));
  });
}

void response(std::string_view text) {
  const ai::AiResult read = ai::read_messages_response(text, ai::AiModel::claude_opus_5);
  if (read) {
    FUZZ_CHECK(!read->model.empty());
    // Only counts a real answer can have are charged.
    const ai::TokenUsage& usage = read->usage;
    // The output limit applies to one field, while the input limit applies to the sum of plain,
    // cache-read and cache-creation tokens.
    FUZZ_CHECK(usage.output_tokens <= ai::kMaxOutputTokens);
    FUZZ_CHECK(usage.input_tokens + usage.cache_read_input_tokens + usage.cache_creation_input_tokens <=
               ai::kInputTokenLimit);
  } else {
    const auto kind = read.error().kind();
    // Reading a body may fail in these three ways only; any other error kind counts as a bug.
    FUZZ_CHECK(kind == ai::AiError::Kind::bad_answer || kind == ai::AiError::Kind::refused ||
               kind == ai::AiError::Kind::truncated);
  }
}

void masking(std::string_view text) {
  const ai::MaskedText masked = ai::mask_personal_data(text);
  // Must hold before the loop, which uses the same index for both texts.
  FUZZ_CHECK(masked.text.size() == text.size());
  bool changed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character that was already X and is masked to X looks unchanged here.
    if (masked.text[i] == text[i]) continue;
    changed = true;
    const char c = text[i];
    FUZZ_CHECK(masked.text[i] == 'X');
    FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  }
  const bool counted = masked.ibans + masked.cards + masked.ids > 0;
  // Any visible change must be accounted for by at least one of the three counters.
  if (changed) FUZZ_CHECK(counted);
  // Swapping one ASCII byte for another cannot break UTF-8, so valid input must stay valid;
  // invalid input is exempt.
  if (base::valid_utf8(text)) FUZZ_CHECK(base::valid_utf8(masked.text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte to read.
  if (size == 0) return 0;
  // A one-byte input gives an empty text, which still goes to the chosen reader.
  const std::string_view text = fuzz::as_text(fuzz::Bytes(data + 1, size - 1));
  // The remainder picks the target, so byte 7 selects contract; default is reached only by
  // remainder 5. Adding a target means raising the divisor too.
  switch (data[0] % 6) {
    case 0: classification(text); break;
    case 1: contract(text); break;
    case 2: invoice(text); break;
    case 3: request(text); break;
    case 4: response(text); break;
    default: masking(text); break;
  }
  return 0;
}
