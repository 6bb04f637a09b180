// tallyhand-dev engine INPUTS.json
// Reads one period's run inputs and prints the run outcome JSON and a newline, or the problems
// that prevent the computation, one per line, with exit status 1. Input that cannot be read is
// named on stderr (exit 1). The file's format is described in tools/dev/README.md: an object with
// the period, the label's currency and every field of the run inputs, each record in its stored
// JSON form, and the problems the run-inputs loader found ("problems"), merged with the engine's
// as every run merges them.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "base/files.hpp"
#include "base/json_text.hpp"
#include "base/month.hpp"
#include "base/record_reader.hpp"
#include "command.hpp"
#include "engine_lines.hpp"
#include "engine_problems.hpp"
#include "json_input.hpp"
#include "royalty/engine.hpp"
#include "royalty/inputs.hpp"
#include "royalty/problem.hpp"
#include "royalty/snapshot.hpp"
#include "statement_run/engine_call.hpp"
#include "terms/closings.hpp"
#include "terms/ledger.hpp"
#include "terms/sale.hpp"
#include "terms/stored_adjustment.hpp"
#include "terms/terms.hpp"

namespace tallyhand::dev {
namespace {

using nlohmann::json;
using royalty::RunInputs;

constexpr std::string_view kEngineUsage = "engine INPUTS.json";

Read<base::Decimal> decimal(const json& value, std::string_view where, std::string_view key) {
  return placed(terms::read_decimal_text(value, key), where);
}

Read<base::YearMonthParts> month(const json& value, std::string_view where) {
  return placed(base::YearMonthParts::from_json(value), where);
}

Read<std::uint32_t> row_number(const json& value, std::string_view where) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
    return fail(where, "expected a whole number 0 to 4294967295");
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// {"from": month, "to": month}. The bounds are not compared: a backwards period is the engine's
// to report.
Read<base::Period> period_of(const json& value, std::string_view where) {
  static constexpr base::RecordField kFields[] = {{"from"}, {"to"}};
  base::Period period;
  const Status read = read_object(value, {std::string(where)}, kFields, base::UnknownKeys::skip,
                                  [&](std::size_t i, const json& bound) {
                                    const std::string place = at(where, kFields[i].key);
                                    return keep(month(bound, place), i == 0 ? period.from : period.to);
                                  });
  if (!read) return std::unexpected(read.error());
  return period;
}

// A record read by the reader that reads it from the workspace (`read`), placed at `where`.
template <auto read>
auto stored_record(const json& value, std::string_view where) -> Read<typename decltype(read(value))::value_type> {
  return placed(read(value), where);
}

// How a line is matched: "left_out", {"single": track or null}, {"single_marked": track} or
// {"tracks": [ids]}; a single track goes to `track`.
Read<royalty::RunMatch> match_of(const json& value, std::string_view where, std::optional<std::string>& track) {
  auto form = placed(terms::read_enumeration_form(value, "match"), where);
  if (!form) return std::unexpected(form.error());
  const std::string_view name = form->name;
  if (name == "left_out" && (form->content == nullptr || form->content->is_null())) return royalty::RunMatch::left_out();
  if (form->content == nullptr) return fail(where, fmt::format("\"{}\" needs its content", name));
  const json& content = *form->content;
  const std::string place = at(where, name);
  if (name == "single" && content.is_null()) return royalty::RunMatch::single();
  if (name == "single" || name == "single_marked") {
    auto id = text(content, place);
    if (!id) return std::unexpected(id.error());
    track = std::move(*id);
    return name == "single" ? royalty::RunMatch::single() : royalty::RunMatch::single_marked();
  }
  if (name == "tracks") {
    auto ids = list_of<std::string>(content, place, text);
    if (!ids) return std::unexpected(ids.error());
    return royalty::RunMatch::several(std::move(*ids));
  }
  return fail(where, fmt::format("unknown match \"{}\" (left_out, single, single_marked, tracks)", name));
}

// A line's "kind": lines of kind "fee" are not given to the engine.
Read<bool> is_fee(const json& value, std::string_view where) {
  if (!value.is_object()) return fail(where, "expected an object");
  const auto kind = value.find("kind");
  if (kind == value.end()) return fail(where, "\"kind\" is missing");
  auto name = text(*kind, at(where, "kind"));
  if (!name) return std::unexpected(name.error());
  return *name == "fee";
}

// A stored report line (the lines blob form: the members the engine uses are read, the others
// skipped) with two more members: "report", the id of its report, and "match".
Read<royalty::RunLine> run_line(const json& value, std::string_view where) {
  static constexpr base::RecordField kFields[] = {{"report"},   {"currency"}, {"match"},  {"sale_month"},
                                                  {"quantity"}, {"net"},      {"row_no"}, {"territory"},
                                                  {"channel"},  {"usage"}};
  royalty::RunLine line;
  const Status read =
      read_object(value, {std::string(where)}, kFields, base::UnknownKeys::skip, [&](std::size_t i, const json& v) {
        const std::string_view key = kFields[i].key;
        const std::string place = at(where, key);
        switch (i) {
          case 0: return keep(text(v, place), line.report);
          case 1: return keep(text(v, place), line.currency);
          case 2: return keep(match_of(v, place, line.track), line.match);
          case 3: return keep(month(v, place), line.sale_month);
          case 4: return keep(decimal(v, place, key), line.quantity);
          case 5: return keep(decimal(v, place, key), line.net);
          case 6: return keep(row_number(v, place), line.row_no);
          case 7: return keep(placed(terms::read_territory_scope_value(v), place), line.territory);
          case 8: return keep(placed(terms::read_channel_value(v), place), line.channel);
          default: return keep(placed(terms::read_usage_value(v), place), line.usage);
        }
      });
  if (!read) return std::unexpected(read.error());
  return line;
}

// The lines the engine is given: every line but the fee lines.
Read<std::vector<royalty::RunLine>> run_lines(const json& list, std::string_view where) {
  auto lines = list_of<std::optional<royalty::RunLine>>(
      list, where, [](const json& value, std::string_view place) -> Read<std::optional<royalty::RunLine>> {
        auto fee = is_fee(value, place);
        if (!fee) return std::unexpected(fee.error());
        if (*fee) return std::nullopt;
        auto line = run_line(value, place);
        if (!line) return std::unexpected(line.error());
        return std::optional<royalty::RunLine>(std::move(*line));
      });
  if (!lines) return std::unexpected(lines.error());
  std::vector<royalty::RunLine> given;
  for (auto& line : *lines) {
    if (line) given.push_back(std::move(*line));
  }
  return given;
}

// An object of decimal texts keyed by id or currency code.
Read<std::map<std::string, base::Decimal, std::less<>>> decimals_by_key(const json& map, std::string_view where) {
  if (!map.is_object()) return fail(where, "expected an object");
  std::map<std::string, base::Decimal, std::less<>> result;
  for (const auto& [name, value] : map.items()) {
    auto read = decimal(value, at(where, name), name);
    if (!read) return std::unexpected(read.error());
    result.emplace(name, *read);
  }
  return result;
}

struct EngineInput {
  base::Period period;
  std::string currency;
  RunInputs inputs;
};

// Reads the member of the file whose position is `i` into `input`.
Status read_file_member(std::size_t i, const json& value, EngineInput& input) {
  RunInputs& inputs = input.inputs;
  switch (i) {
    case 0: return keep(period_of(value, "period"), input.period);
    case 1: return keep(text(value, "currency"), input.currency);
    case 2: return keep(run_lines(value, "lines"), inputs.lines);
    case 3: return keep(list_of<terms::Deal>(value, "deals", stored_record<terms::read_deal>), inputs.deals);
    case 4:
      return keep(list_of<terms::LedgerEntry>(value, "ledger_entries", stored_record<terms::read_ledger_entry>),
                  inputs.ledger_entries);
    case 5:
      return keep(list_of<terms::IncomeEntry>(value, "income_entries", stored_record<terms::read_income_entry>),
                  inputs.income_entries);
    case 6:
      return keep(list_of<terms::Closing>(value, "closings", stored_record<terms::read_closing>), inputs.closings);
    case 7: return keep(stored_record<terms::read_pot_closing>(value, "pot_closings"), inputs.pot_closings);
    case 8: return keep(decimals_by_key(value, "fx_rates"), inputs.fx_rates);
    case 9:
      return keep(list_of<terms::StoredAdjustment>(value, "adjustments", stored_record<terms::read_stored_adjustment>),
                  inputs.adjustments);
    case 10: return keep(decimals_by_key(value, "amounts_stated"), inputs.amounts_stated);
    default: return keep(list_of<royalty::RoyaltyProblem>(value, "problems", read_problem), inputs.problems);
  }
}

// The whole file: "period" and "currency" required, every list and map optional, no other member.
Read<EngineInput> read_engine_input(const json& file) {
  static constexpr base::RecordField kFields[] = {
      {"period"},
      {"currency"},
      {"lines", base::Presence::optional},
      {"deals", base::Presence::optional},
      {"ledger_entries", base::Presence::optional},
      {"income_entries", base::Presence::optional},
      {"closings", base::Presence::optional},
      {"pot_closings", base::Presence::optional},
      {"fx_rates", base::Presence::optional},
      {"adjustments", base::Presence::optional},
      {"amounts_stated", base::Presence::optional},
      {"problems", base::Presence::optional},
  };
  EngineInput input;
  const ObjectMessages messages{"the file", "expected a JSON object", false};
  const Status read = read_object(file, messages, kFields, base::UnknownKeys::refuse,
                                  [&](std::size_t i, const json& value) { return read_file_member(i, value, input); });
  if (!read) return std::unexpected(read.error());
  return input;
}

int run_engine(std::span<const std::string> args) {
  if (args.size() != 1 || args[0].starts_with("--")) return usage(kEngineUsage);
  auto bytes = base::read_file(args[0]);
  if (!bytes) {
    fmt::print(stderr, "tallyhand-dev engine: {}\n", bytes.error().message());
    return 1;
  }
  // The lines on simdjson when they are in their usual form; the rest (or, failing that, the
  // whole file) by the general reader.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::optional<FastLines> fast = read_lines_fast(text);
  if (fast) std::vector<std::uint8_t>().swap(*bytes);
  const json file = base::parse_json_text(fast ? std::string_view(fast->rest) : text);
  if (file.is_discarded()) {
    fmt::print(stderr, "tallyhand-dev engine: {} is not JSON\n", args[0]);
    return 1;
  }
  auto input = read_engine_input(file);
  if (!input) {
    fmt::print(stderr, "tallyhand-dev engine: {}: {}\n", input.error().where, input.error().what);
    return 1;
  }
  if (fast) input->inputs.lines = std::move(fast->lines);

  // Through the engine call, so that the loader's problems are merged as every run merges them.
  auto outcome = statement_run::run_royalty_engine(input->inputs, input->period, input->currency);
  if (!outcome) {
    if (outcome.error().kind() == royalty::RoyaltyError::Kind::overflow) {
      fmt::print(stderr, "tallyhand-dev engine: {}\n", outcome.error().message());
      return 1;
    }
    // The one-line texts on standard output, as the operations list them; what each means on
    // standard error.
    for (const royalty::RoyaltyProblem& problem : outcome.error().problems()) {
      fmt::print("{}\n", royalty::problem_text(problem));
      fmt::print(stderr, "tallyhand-dev engine: {}\n", royalty::problem_message(problem));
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
