/*
 * Reads ledger and income entries from stored JSON and writes them back. Each entry reader passes
 * `read_struct` a form and a lambda that picks the member's reader by its index; a failure there
 * is returned in place of the entry, so no partly filled one gets out. Targets, kinds and
 * currencies have small readers that the entry readers call. The writers produce the object forms,
 * with amounts and the recoupable fraction as text rather than JSON numbers.
 */
#include "terms/ledger.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "terms/record_reader.hpp"
#include "terms/terms.hpp"

namespace tallyhand::terms {
namespace {

using json = nlohmann::json;
using namespace reading;

// Indexed by the numeric value of `LedgerKind` when writing, and turned back into it by the cast
// in `read_ledger_kind`, so the order here must follow the enumerators.
constexpr std::array<std::string_view, 3> kKindNames = {"opening_unrecouped", "advance", "cost"};

// The order of the names decides the `case` numbers in `read_ledger_entry`; move one and the
// switch must move with it.
constexpr StructForm<5> kLedgerForm{
    "struct LedgerEntry", {{{"target"}, {"kind"}, {"amount"}, {"booked"}, {"recoupable"}}}};
constexpr StructForm<8> kIncomeForm{"struct IncomeEntry",
                                    {{{"id"},
                                      {"payer"},
                                      {"received"},
                                      {"track"},
                                      {"channel"},
                                      {"territory"},
                                      {"amount"},
                                      {"currency"}}}};

std::string decimal_text(const base::Decimal& value) { return value.to_string(); }

}  // namespace

// `at` throws `std::out_of_range` for a kind beyond the table instead of reading past it.
std::string_view name_of(LedgerKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)); }

std::expected<LedgerTarget, RecordError> read_ledger_target(const json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    // A bare name carries no id, so a known target is refused for its form and any other text as
    // an unknown variant.
    if (name == "account" || name == "pot") return fail(RecordError::wrong_type("a variant with its id", value));
    return fail(RecordError::unknown_variant(name, "\"account\" or \"pot\""));
  }
  if (!value.is_object()) return fail(RecordError::wrong_type("string or map", value));
  if (value.size() != 1) return fail(RecordError::wrong_type("map with a single key", value));
  const auto only = value.begin();
  LedgerTarget target;
  // The key "account" enters neither branch and leaves `kind` at its default, which therefore has
  // to be the account kind.
  if (only.key() == "pot") {
    target.kind = LedgerTarget::Kind::pot;
  } else if (only.key() != "account") {
    return fail(RecordError::unknown_variant(only.key(), "\"account\" or \"pot\""));
  }
  auto id = read_text(only.value());
  if (!id) return fail(std::move(id.error()));
  target.id = std::move(*id);
  return target;
}

std::expected<LedgerKind, RecordError> read_ledger_kind(const json& value) {
  const auto variant = read_variant(value);
  if (!variant) return fail(variant.error());
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] != variant->name) continue;
    // A kind carries no data: for the name "advance", absent or null content passes, while a
    // content of 5 is refused.
    if (variant->content != nullptr && !variant->content->is_null()) {
      return fail(RecordError::wrong_type("null", *variant->content));
    }
    return static_cast<LedgerKind>(i);
  }
  return fail(RecordError::unknown_variant(variant->name, "\"opening_unrecouped\", \"advance\" or \"cost\""));
}

std::expected<LedgerEntry, RecordError> read_ledger_entry(const json& value) {
  LedgerEntry entry;
  const Status read = read_struct(value, kLedgerForm, [&](std::size_t i, const json& member) -> Status {
    switch (i) {
      case 0: return keep(read_ledger_target(member), entry.target);
      case 1: return keep(read_ledger_kind(member), entry.kind);
      case 2: return keep(read_decimal(member), entry.amount);
      case 3: return keep(read_year_month(member), entry.booked);
      default: return keep(read_fraction(member), entry.recoupable);
    }
  });
  if (!read) return fail(read.error());
  return entry;
}

std::expected<CurrencyCode, RecordError> read_currency_code(const json& value) {
  if (!value.is_string()) return fail(RecordError::wrong_type("a string", value));
  auto code = currency_code_from_str(value.get_ref<const std::string&>());
  if (!code) return fail(RecordError::bad_value(code.error()));
  return *code;
}

std::expected<IncomeEntry, RecordError> read_income_entry(const json& value) {
  std::string id;
  std::string payer;
  YearMonth received;
  std::string track;
  Channel channel = Channel::other;
  Territory territory = Territory::home;
  base::Decimal amount;
  // Stays empty until the currency member is read; the dereference at the end relies on
  // `read_struct` succeeding only when every member of the form was handed over.
  std::optional<CurrencyCode> currency;
  const Status read = read_struct(value, kIncomeForm, [&](std::size_t i, const json& member) -> Status {
    switch (i) {
      case 0: return keep(read_text(member), id);
      case 1: return keep(read_text(member), payer);
      case 2: return keep(read_year_month(member), received);
      case 3: return keep(read_text(member), track);
      case 4: {
        // The channel and territory readers give no error of their own, so the wrong-type error is
        // made here.
        const auto read_channel = read_channel_value(member);
        if (!read_channel) return fail(RecordError::wrong_type("a channel", member));
        channel = *read_channel;
        return {};
      }
      case 5: {
        const auto read_territory = read_territory_scope_value(member);
        if (!read_territory) return fail(RecordError::wrong_type("a territory", member));
        territory = *read_territory;
        return {};
      }
      case 6: return keep(read_decimal(member), amount);
      default: {
        auto code = read_currency_code(member);
        if (!code) return fail(std::move(code.error()));
        currency = *code;
        return {};
      }
    }
  });
  if (!read) return fail(read.error());
  return IncomeEntry{std::move(id),  std::move(payer), received, std::move(track), channel,
                     territory,      amount,           *currency};
}

json ledger_target_to_json(const LedgerTarget& target) {
  // The inner pair begins with a string, so the braces build a one-member object such as {"pot":
  // "p1"}, the single-key map that `read_ledger_target` accepts.
  return json{{target.kind == LedgerTarget::Kind::pot ? "pot" : "account", target.id}};
}

json ledger_entry_to_json(const LedgerEntry& entry) {
  json out = json::object();
  out["target"] = ledger_target_to_json(entry.target);
  out["kind"] = std::string(name_of(entry.kind));
  out["amount"] = decimal_text(entry.amount);
  put_month_field(out, "booked", entry.booked);
  out["recoupable"] = decimal_text(entry.recoupable.value());
  return out;
}

// Uses the eight names of `kIncomeForm`, which must stay the same in both places for a written
// entry to read back.
json income_entry_to_json(const IncomeEntry& entry) {
  json out = json::object();
  out["id"] = entry.id;
  out["payer"] = entry.payer;
  put_month_field(out, "received", entry.received);
  out["track"] = entry.track;
  channel_name(out, "channel", entry.channel);
  out["territory"] = std::string(name_of(entry.territory));
  out["amount"] = decimal_text(entry.amount);
  out["currency"] = std::string(entry.currency.text());
  return out;
}

}  // namespace tallyhand::terms
