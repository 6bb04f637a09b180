// The pot closings that stand for an issued run, and two small readers of stored snapshots.
//
// A run row stores the pot closings its outcome left ("pot_closings" of its "run" group); a
// correction that reissued the run's statements replaces them with its own.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "periods/error.hpp"
#include "periods/history.hpp"
#include "terms/closings.hpp"

namespace tallyhand::statement_run {

// The pot closings of run `run`: those of its last correction not routed "next_statement", when
// that correction carries some; else those of the run row. A run the history does not know has
// none. A run group that is not an object, or whose "pot_closings" is missing or not a list of
// pot closings, fails with "row {run} of statement_run cannot be read".
std::expected<std::vector<terms::PotClosing>, periods::PeriodsError> load_pot_closings(
    const periods::StatementHistory& history, std::string_view run);

// The pot closings of the "run" group `group` of run `run`, with the failure above. The
// stand-ins that write run rows refuse a group this does not read.
std::expected<std::vector<terms::PotClosing>, periods::PeriodsError> read_run_pot_closings(
    std::string_view run, const nlohmann::json& group);

// The JSON value of stored bytes, or nothing when they are not exactly one JSON value (white
// space around it allowed).
std::optional<nlohmann::json> parse_stored_json(std::string_view bytes);

// A copy of the value's "statement" member; null when it is not an object or has none.
nlohmann::json statement_member(const nlohmann::json& value);

}  // namespace tallyhand::statement_run
