/*
 * Converts track alias decisions between their in-memory form and the stored JSON, and derives the
 * id under which a rule is kept. Writing starts from a decision and cannot reject it. Reading
 * checks one member after another and ends at the first that does not fit, so a caller gets a
 * whole record or nothing. The functions share no state and touch no store.
 */
#include "lines/track_alias.hpp"

#include <nlohmann/json.hpp>

#include "base/record_id.hpp"
#include "reports/normalise.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using periods::LineDecision;

// No list gives "*", an empty list gives "", and r-1 with r-2 gives "r-1,r-2", so a remembered
// rule and one limited to no report get different texts. The order is kept, not sorted.
std::string reports_text(std::optional<std::span<const std::string>> reports) {
  if (!reports) return "*";
  std::string text;
  for (std::size_t i = 0; i < reports->size(); ++i) {
    if (i != 0) text += ',';
    text += (*reports)[i];
  }
  return text;
}

// Starting from json::array() makes an empty span come out as [], where a default json would be
// null.
json text_array(std::span<const std::string> texts) {
  json array = json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

// The pointer refers into `object` and lasts only as long as it does. A member holding JSON null
// still gives a non-null pointer, so callers check the type themselves.
const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A member that may be absent or null (nothing) or else must be a list of texts.
std::optional<std::optional<std::vector<std::string>>> optional_list(const json& object, std::string_view key) {
  const json* value = member(object, key);
  // The outer optional is set and the inner one empty: read well, no list. A bare nullopt here
  // would empty the outer one and mean malformed.
  if (value == nullptr || value->is_null()) return std::optional<std::vector<std::string>>{};
  auto list = read_string_list(*value);
  if (!list) return std::nullopt;
  return std::optional<std::vector<std::string>>{std::move(*list)};
}

std::optional<LineDecision> read_decision(const json& object, bool has_reports) {
  const json* word = member(object, "decision");
  if (word == nullptr || !word->is_string()) return std::nullopt;
  const auto& text = word->get_ref<const std::string&>();
  if (text == "tracks") {
    const json* tracks = member(object, "tracks");
    auto list = tracks ? read_string_list(*tracks) : std::nullopt;
    // A "tracks" decision without a single track is refused, so a decision read as that kind has
    // at least one id.
    if (!list || list->empty()) return std::nullopt;
    return LineDecision::to_tracks(std::move(*list));
  }
  if (text == "leave_out") return LineDecision::leave_out();
  if (text == "ask" && has_reports) return LineDecision::ask();
  return std::nullopt;
}

}  // namespace

std::string track_alias_id(std::string_view distributor, std::string_view line,
                           std::optional<std::span<const std::string>> reports) {
  const std::string text = base::canonical_text(
      {"track_alias/v2", reports::normalise_word(distributor), line, reports_text(reports)});
  return base::record_id("rule-", text);
}

json build_track_alias(std::string_view distributor, std::string_view line, const LineDecision& decision,
                       std::optional<std::span<const std::string>> reports, std::span<const std::string> made_on,
                       const json& words) {
  const bool to_tracks = decision.kind == LineDecision::Kind::tracks;
  // The matcher loads only rows whose "format" is the integer 2, so this number and its check
  // there must change together.
  return json{{"format", std::uint64_t{2}},
              {"distributor", distributor},
              {"line", line},
              {"decision", periods::name_of(decision.kind)},
              {"tracks", to_tracks ? text_array(decision.tracks) : json::array()},
              {"reports", reports ? text_array(*reports) : json(nullptr)},
              {"made_on", text_array(made_on)},
              {"words", words}};
}

std::optional<TrackAlias> read_track_alias(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* distributor = member(value, "distributor");
  const json* line = member(value, "line");
  if (distributor == nullptr || !distributor->is_string() || line == nullptr || !line->is_string()) {
    return std::nullopt;
  }
  auto reports = optional_list(value, "reports");
  if (!reports) return std::nullopt;
  // "reports" has to be read first, because "ask" is accepted only when there is a report list.
  auto decision = read_decision(value, reports->has_value());
  if (!decision) return std::nullopt;
  auto made_on = optional_list(value, "made_on");
  if (!made_on) return std::nullopt;
  return TrackAlias{distributor->get<std::string>(), line->get<std::string>(), std::move(*decision),
                    std::move(*reports), made_on->value_or(std::vector<std::string>{})};
}

// One element that is not a string rejects the whole array. An empty array gives an empty list,
// not nothing, so a caller that needs entries checks for them.
std::optional<std::vector<std::string>> read_string_list(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const json& element : value) {
    if (!element.is_string()) return std::nullopt;
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace tallyhand::lines
