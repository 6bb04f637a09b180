// tallyhand-dev decimal OP A [B]: runs one operation of the exact decimal type.
//
//   add sub mul div A B   prints the result in the decimal's text form
//   round2 A              prints A rounded to 2 places, ties to even
//   cents A               prints A's whole number of cents
//   cmp A B               prints -1, 0 or 1
//
// An overflow prints "overflow" on stdout and exits 1; a malformed number or a division
// by zero prints the error's message on stderr and exits 1; bad usage exits 2.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "base/decimal.hpp"
#include "command.hpp"

namespace tallyhand::dev {
namespace {

using base::Decimal;
using base::DecimalError;

constexpr std::string_view kDecimalUsage = "decimal add|sub|mul|div|cmp A B | decimal round2|cents A";

int fail(const DecimalError& error) {
  if (error.kind() == DecimalError::Kind::overflow) {
    fmt::print("overflow\n");
  } else {
    fmt::print(stderr, "tallyhand-dev decimal: {}\n", error.message());
  }
  return 1;
}

int run_decimal(std::span<const std::string> args) {
  if (args.empty()) return usage(kDecimalUsage);
  const std::string_view op = args[0];
  const bool unary = op == "round2" || op == "cents";
  const bool binary = op == "add" || op == "sub" || op == "mul" || op == "div" || op == "cmp";
  if (!unary && !binary) return usage(kDecimalUsage);
  if (args.size() != (unary ? 2u : 3u)) return usage(kDecimalUsage);

  const auto a = Decimal::parse(args[1]);
  if (!a) return fail(a.error());
  if (op == "round2") {
    fmt::print("{}\n", a->round(2).to_string());
    return 0;
  }
  if (op == "cents") {
    const auto cents = a->to_cents();
    if (!cents) return fail(cents.error());
    fmt::print("{}\n", *cents);
    return 0;
  }

  const auto b = Decimal::parse(args[2]);
  if (!b) return fail(b.error());
  if (op == "cmp") {
    fmt::print("{}\n", *a < *b ? -1 : (*a == *b ? 0 : 1));
    return 0;
  }
  const auto result = op == "add"   ? a->add(*b)
                      : op == "sub" ? a->sub(*b)
                      : op == "mul" ? a->mul(*b)
                                    : a->div(*b);
  if (!result) return fail(result.error());
  fmt::print("{}\n", result->to_string());
  return 0;
}

const Registration registration{
    {"decimal", "runs one exact-decimal operation: add sub mul div round2 cents cmp", run_decimal}};

}  // namespace
}  // namespace tallyhand::dev
