// tallyhand-dev engine INPUTS.json
// Reads one period's run inputs and prints the run outcome JSON and a newline, or the problems
// that prevent the computation, one per line, with exit status 1. Input that cannot be read is
// named on stderr (exit 1). The file's format is described in tools/dev/README.md: an object with
// the period, the label's currency and every field of the run inputs, each record in its stored
// JSON form.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "base/files.hpp"
#include "base/month.hpp"
#include "command.hpp"
#include "royalty/engine.hpp"
#include "royalty/inputs.hpp"
#include "royalty/problem.hpp"
#include "royalty/snapshot.hpp"
#include "terms/closings.hpp"
#include "terms/ledger.hpp"
#include "terms/sale.hpp"
#include "terms/stored_adjustment.hpp"
#include "terms/terms.hpp"

namespace tallyhand::dev {
namespace {

using nlohmann::json;
using royalty::RunInputs;

constexpr std::string_view kUsage = "engine INPUTS.json";

// Why the input file could not be read: where, and what was wrong.
struct InputError {
  std::string where;
  std::string what;
};

template <typename T>
using Read = std::expected<T, InputError>;

InputError error_at(std::string where, std::string what) { return {std::move(where), std::move(what)}; }

std::string at(std::string_view where, std::string_view key) { return fmt::format("{}.{}", where, key); }
std::string at(std::string_view where, std::size_t index) { return fmt::format("{}[{}]", where, index); }

// The member `key` of the object, or null when it is missing.
const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

Read<const json*> required(const json& object, std::string_view key, std::string_view where) {
  const json* value = member(object, key);
  if (value == nullptr) return std::unexpected(error_at(std::string(where), fmt::format("\"{}\" is missing", key)));
  return value;
}

Read<std::string> text(const json& value, std::string_view where) {
  if (!value.is_string()) return std::unexpected(error_at(std::string(where), "expected a string"));
  return value.get<std::string>();
}

Read<std::string> text_member(const json& object, std::string_view key, std::string_view where) {
  auto value = required(object, key, where);
  if (!value) return std::unexpected(value.error());
  return text(**value, at(where, key));
}

Read<base::Decimal> decimal_member(const json& object, std::string_view key, std::string_view where) {
  auto value = required(object, key, where);
  if (!value) return std::unexpected(value.error());
  auto decimal = terms::read_decimal_text(**value, key);
  if (!decimal) return std::unexpected(error_at(at(where, key), decimal.error().message()));
  return *decimal;
}

Read<base::YearMonthParts> month_member(const json& object, std::string_view key, std::string_view where) {
  auto value = required(object, key, where);
  if (!value) return std::unexpected(value.error());
  auto month = base::YearMonthParts::from_json(**value);
  if (!month) return std::unexpected(error_at(at(where, key), month.error().message()));
  return *month;
}

Read<base::Period> period_of(const json& value, std::string_view where) {
  // The bounds are not compared: a backwards period is the engine's to report.
  if (!value.is_object()) return std::unexpected(error_at(std::string(where), "expected an object"));
  auto from = month_member(value, "from", where);
  if (!from) return std::unexpected(from.error());
  auto to = month_member(value, "to", where);
  if (!to) return std::unexpected(to.error());
  return base::Period{*from, *to};
}

// Reads every element of the optional array member `key` with `read`.
template <typename T, typename Reader>
Read<std::vector<T>> list_member(const json& object, std::string_view key, Reader read) {
  std::vector<T> items;
  const json* list = member(object, key);
  if (list == nullptr) return items;
  if (!list->is_array()) return std::unexpected(error_at(std::string(key), "expected an array"));
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string where = at(key, i);
    if (!(*list)[i].is_object()) return std::unexpected(error_at(where, "expected an object"));
    Read<T> item = read((*list)[i], where);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

// A stored report line (the lines blob form) with two more members: "report", the id of its
// report, and "match", how it is matched: "left_out", {"single": track or null},
// {"single_marked": track} or {"tracks": [ids]}.
Read<royalty::RunMatch> match_of(const json& value, std::string_view where, std::optional<std::string>& track) {
  auto form = terms::read_enumeration_form(value, "match");
  if (!form) return std::unexpected(error_at(std::string(where), form.error().message()));
  const std::string_view name = form->name;
  if (name == "left_out" && (form->content == nullptr || form->content->is_null())) return royalty::RunMatch::left_out();
  if (form->content == nullptr) {
    return std::unexpected(error_at(std::string(where), fmt::format("\"{}\" needs its content", name)));
  }
  const json& content = *form->content;
  if (name == "single") {
    if (content.is_null()) return royalty::RunMatch::single();
    auto id = text(content, at(where, name));
    if (!id) return std::unexpected(id.error());
    track = *id;
    return royalty::RunMatch::single();
  }
  if (name == "single_marked") {
    auto id = text(content, at(where, name));
    if (!id) return std::unexpected(id.error());
    track = *id;
    return royalty::RunMatch::single_marked();
  }
  if (name == "tracks") {
    if (!content.is_array()) return std::unexpected(error_at(at(where, name), "expected an array"));
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < content.size(); ++i) {
      auto id = text(content[i], at(at(where, name), i));
      if (!id) return std::unexpected(id.error());
      ids.push_back(*id);
    }
    return royalty::RunMatch::several(std::move(ids));
  }
  return std::unexpected(
      error_at(std::string(where), fmt::format("unknown match \"{}\" (left_out, single, single_marked, tracks)", name)));
}

// Lines of kind "fee" are not given to the engine; `std::nullopt` stands for one.
Read<std::optional<royalty::RunLine>> run_line(const json& value, std::string_view where) {
  auto kind = text_member(value, "kind", where);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == "fee") return std::optional<royalty::RunLine>{};

  royalty::RunLine line;
  auto report = text_member(value, "report", where);
  if (!report) return std::unexpected(report.error());
  line.report = *report;
  auto currency = text_member(value, "currency", where);
  if (!currency) return std::unexpected(currency.error());
  line.currency = *currency;
  auto match = required(value, "match", where);
  if (!match) return std::unexpected(match.error());
  auto run_match = match_of(**match, at(where, "match"), line.track);
  if (!run_match) return std::unexpected(run_match.error());
  line.match = std::move(*run_match);
  auto month = month_member(value, "sale_month", where);
  if (!month) return std::unexpected(month.error());
  line.sale_month = *month;
  auto quantity = decimal_member(value, "quantity", where);
  if (!quantity) return std::unexpected(quantity.error());
  line.quantity = *quantity;
  auto net = decimal_member(value, "net", where);
  if (!net) return std::unexpected(net.error());
  line.net = *net;

  auto row = required(value, "row_no", where);
  if (!row) return std::unexpected(row.error());
  if (!(*row)->is_number_unsigned() || (*row)->get<std::uint64_t>() > UINT32_MAX) {
    return std::unexpected(error_at(at(where, "row_no"), "expected a whole number 0 to 4294967295"));
  }
  line.row_no = static_cast<std::uint32_t>((*row)->get<std::uint64_t>());

  auto territory = required(value, "territory", where);
  if (!territory) return std::unexpected(territory.error());
  auto t = terms::read_territory_scope_value(**territory);
  if (!t) return std::unexpected(error_at(at(where, "territory"), t.error().message()));
  line.territory = *t;
  auto channel = required(value, "channel", where);
  if (!channel) return std::unexpected(channel.error());
  auto c = terms::read_channel_value(**channel);
  if (!c) return std::unexpected(error_at(at(where, "channel"), c.error().message()));
  line.channel = *c;
  auto usage = required(value, "usage", where);
  if (!usage) return std::unexpected(usage.error());
  auto u = terms::read_usage_value(**usage);
  if (!u) return std::unexpected(error_at(at(where, "usage"), u.error().message()));
  line.usage = *u;
  return std::optional<royalty::RunLine>(std::move(line));
}

// A record read by the reader that reads it from the workspace (`read` gives the reader's own
// error), placed at `where` for the message.
template <auto read>
auto stored_record(const json& value, std::string_view where) -> Read<typename decltype(read(value))::value_type> {
  auto record = read(value);
  if (!record) return std::unexpected(error_at(std::string(where), record.error().message()));
  return std::move(*record);
}

// A list that the workspace stores as one value, read by its reader (`read`); empty when the
// member is missing.
template <auto read>
auto stored_list(const json& object, std::string_view key) -> decltype(stored_record<read>(object, key)) {
  const json* list = member(object, key);
  if (list == nullptr) return {};
  return stored_record<read>(*list, key);
}

// An object of decimal texts keyed by id or currency code.
Read<std::map<std::string, base::Decimal, std::less<>>> decimals_by_key(const json& object, std::string_view key) {
  std::map<std::string, base::Decimal, std::less<>> result;
  const json* map = member(object, key);
  if (map == nullptr) return result;
  if (!map->is_object()) return std::unexpected(error_at(std::string(key), "expected an object"));
  for (const auto& [name, value] : map->items()) {
    auto decimal = terms::read_decimal_text(value, name);
    if (!decimal) return std::unexpected(error_at(at(key, name), decimal.error().message()));
    result.emplace(name, *decimal);
  }
  return result;
}

struct EngineInput {
  base::Period period;
  std::string currency;
  RunInputs inputs;
};

Read<EngineInput> read_engine_input(const json& file) {
  static constexpr std::string_view kKeys[] = {"period",         "currency", "lines",       "deals",
                                               "ledger_entries", "income_entries", "closings", "pot_closings",
                                               "fx_rates",       "adjustments",    "amounts_stated"};
  if (!file.is_object()) return std::unexpected(error_at("the file", "expected a JSON object"));
  for (const auto& [key, value] : file.items()) {
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
      return std::unexpected(error_at(key, "unknown member"));
    }
  }

  EngineInput input;
  auto period = required(file, "period", "the file");
  if (!period) return std::unexpected(period.error());
  auto read_period = period_of(**period, "period");
  if (!read_period) return std::unexpected(read_period.error());
  input.period = *read_period;
  auto currency = text_member(file, "currency", "the file");
  if (!currency) return std::unexpected(currency.error());
  input.currency = *currency;

  RunInputs& inputs = input.inputs;
  auto lines = list_member<std::optional<royalty::RunLine>>(file, "lines", run_line);
  if (!lines) return std::unexpected(lines.error());
  for (auto& line : *lines) {
    if (line) inputs.lines.push_back(std::move(*line));
  }
  auto deals = list_member<terms::Deal>(file, "deals", stored_record<terms::read_deal>);
  if (!deals) return std::unexpected(deals.error());
  inputs.deals = std::move(*deals);
  auto ledger = list_member<terms::LedgerEntry>(file, "ledger_entries", stored_record<terms::read_ledger_entry>);
  if (!ledger) return std::unexpected(ledger.error());
  inputs.ledger_entries = std::move(*ledger);
  auto income = list_member<terms::IncomeEntry>(file, "income_entries", stored_record<terms::read_income_entry>);
  if (!income) return std::unexpected(income.error());
  inputs.income_entries = std::move(*income);
  auto closings = list_member<terms::Closing>(file, "closings", stored_record<terms::read_closing>);
  if (!closings) return std::unexpected(closings.error());
  inputs.closings = std::move(*closings);
  auto pot_closings = stored_list<terms::read_pot_closing>(file, "pot_closings");
  if (!pot_closings) return std::unexpected(pot_closings.error());
  inputs.pot_closings = std::move(*pot_closings);
  auto fx = decimals_by_key(file, "fx_rates");
  if (!fx) return std::unexpected(fx.error());
  inputs.fx_rates = std::move(*fx);
  auto adjustments =
      list_member<terms::StoredAdjustment>(file, "adjustments", stored_record<terms::read_stored_adjustment>);
  if (!adjustments) return std::unexpected(adjustments.error());
  inputs.adjustments = std::move(*adjustments);
  auto stated = decimals_by_key(file, "amounts_stated");
  if (!stated) return std::unexpected(stated.error());
  inputs.amounts_stated = std::move(*stated);
  return input;
}



int run_engine(std::span<const std::string> args) {
  if (args.size() != 1 || args[0].starts_with("--")) return usage(kUsage);
  auto bytes = base::read_file(args[0]);
  if (!bytes) {
    fmt::print(stderr, "tallyhand-dev engine: {}\n", bytes.error().message());
    return 1;
  }
  const json file = json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (file.is_discarded()) {
    fmt::print(stderr, "tallyhand-dev engine: {} is not JSON\n", args[0]);
    return 1;
  }
  auto input = read_engine_input(file);
  if (!input) {
    fmt::print(stderr, "tallyhand-dev engine: {}: {}\n", input.error().where, input.error().what);
    return 1;
  }

  auto outcome = royalty::compute_royalties(input->period, input->currency, input->inputs);
  if (!outcome) {
    if (outcome.error().kind() == royalty::RoyaltyError::Kind::overflow) {
      fmt::print(stderr, "tallyhand-dev engine: {}\n", outcome.error().message());
      return 1;
    }
    for (const royalty::RoyaltyProblem& problem : outcome.error().problems()) {
      fmt::print("{}\n", royalty::problem_text(problem));
    }
    return 1;
  }
  fmt::print("{}\n", royalty::run_outcome_json(*outcome));
  return 0;
}

const Registration registration{
    {"engine", "computes one period's royalties from a run-inputs file and prints the outcome JSON", run_engine}};

}  // namespace
}  // namespace tallyhand::dev
