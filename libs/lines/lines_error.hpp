// The failure of the lines operations (the lines view and the line decisions): one of their own
// refusals, or a failure of the periods layer (the store, an unreadable report) passed on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "periods/error.hpp"

namespace tallyhand::lines {

// The refusals, in this order; the operations answer them as "lines_not_found",
// "lines_no_track", "lines_track_not_found", "lines_album_only", "lines_rule_not_found",
// "lines_once_only" and "lines_total_out_of_range" (a total whose cents do not fit a signed
// 64-bit integer: answering any figure for it would show a wrong amount as a right one).
enum class LinesRefusal : std::uint8_t {
  not_found, no_track, track_not_found, album_only, rule_not_found, once_only, total_out_of_range,
};

class LinesError {
 public:
  LinesError(LinesRefusal refusal) : value_(refusal) {}                    // NOLINT: a refusal is an error
  LinesError(periods::PeriodsError error) : value_(std::move(error)) {}  // NOLINT: and so is a failure

  // The refusal; none for a failure of the periods layer.
  std::optional<LinesRefusal> refusal() const noexcept {
    if (const auto* refusal = std::get_if<LinesRefusal>(&value_)) return *refusal;
    return std::nullopt;
  }
  // The failure of the periods layer; null for a refusal.
  const periods::PeriodsError* periods_error() const noexcept { return std::get_if<periods::PeriodsError>(&value_); }
  periods::PeriodsError take_periods_error() && { return std::get<periods::PeriodsError>(std::move(value_)); }

  std::string message() const;

 private:
  std::variant<LinesRefusal, periods::PeriodsError> value_;
};

}  // namespace tallyhand::lines
