#include "engine_problems.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/month.hpp"

namespace tallyhand::dev {
namespace {

using nlohmann::json;
using namespace royalty;

// Reads the fields of one kind from `fields` (an object holding exactly them).
class FieldReader {
 public:
  FieldReader(const json& fields, std::string where) : fields_(fields), where_(std::move(where)) {}

  Status check(std::size_t count) const {
    if (!fields_.is_object()) return fail(where_, "expected an object of the problem's fields");
    if (fields_.size() != count) return fail(where_, fmt::format("expected {} field(s)", count));
    return {};
  }
  Read<std::string> text_of(std::string_view key) const {
    const json* value = member(key);
    if (value == nullptr) return missing(key);
    return text(*value, at(where_, key));
  }
  Read<std::uint32_t> row_of(std::string_view key) const {
    const json* value = member(key);
    if (value == nullptr) return missing(key);
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() > UINT32_MAX) {
      return fail(at(where_, key), "expected a whole number 0 to 4294967295");
    }
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  }
  Read<base::YearMonthParts> month_of(std::string_view key) const {
    const json* value = member(key);
    if (value == nullptr) return missing(key);
    return placed(base::YearMonthParts::from_json(*value), at(where_, key));
  }
  Read<std::vector<std::string>> texts_of(std::string_view key) const {
    const json* value = member(key);
    if (value == nullptr) return missing(key);
    return list_of<std::string>(*value, at(where_, key), text);
  }

 private:
  const json* member(std::string_view key) const {
    const auto found = fields_.find(key);
    return found == fields_.end() ? nullptr : &*found;
  }
  std::unexpected<InputError> missing(std::string_view key) const {
    return fail(where_, fmt::format("\"{}\" is missing", key));
  }

  const json& fields_;
  std::string where_;
};

template <class Problem, class... Reads>
Read<RoyaltyProblem> made(Reads&&... reads) {
  Status failed;
  const auto first_error = [&](const auto& read) {
    if (failed && !read) failed = std::unexpected(read.error());
  };
  (first_error(reads), ...);
  if (!failed) return std::unexpected(failed.error());
  return RoyaltyProblem(Problem{std::move(*reads)...});
}

Read<RoyaltyProblem> with_fields(std::string_view kind, const FieldReader& f) {
  const auto one = [&](auto tag, std::string_view key) -> Read<RoyaltyProblem> {
    using Problem = typename decltype(tag)::type;
    if (auto checked = f.check(1); !checked) return std::unexpected(checked.error());
    return made<Problem>(f.text_of(key));
  };
  if (kind == "UnmatchedLine") {
    if (auto checked = f.check(2); !checked) return std::unexpected(checked.error());
    return made<UnmatchedLine>(f.text_of("report"), f.row_of("row_no"));
  }
  if (kind == "OverlappingDeals") {
    if (auto checked = f.check(3); !checked) return std::unexpected(checked.error());
    return made<OverlappingDeals>(f.text_of("account"), f.text_of("track"), f.texts_of("deals"));
  }
  if (kind == "GapBeforePeriod") {
    if (auto checked = f.check(2); !checked) return std::unexpected(checked.error());
    return made<GapBeforePeriod>(f.text_of("what"), f.month_of("expected_from"));
  }
  if (kind == "PaidFromExceedsSource") {
    if (auto checked = f.check(2); !checked) return std::unexpected(checked.error());
    return made<PaidFromExceedsSource>(f.text_of("deal"), f.text_of("source"));
  }
  if (kind == "MissingRate") return one(std::type_identity<MissingRate>{}, "currency");
  if (kind == "NoCatchAllRule") return one(std::type_identity<NoCatchAllRule>{}, "deal");
  if (kind == "SharesNotOne") return one(std::type_identity<SharesNotOne>{}, "deal");
  if (kind == "BeneficiariesDiffer") return one(std::type_identity<BeneficiariesDiffer>{}, "account");
  if (kind == "PotScopesDiffer") return one(std::type_identity<PotScopesDiffer>{}, "pot");
  if (kind == "PotOverShared") return one(std::type_identity<PotOverShared>{}, "pot");
  if (kind == "DuplicatePrior") return one(std::type_identity<DuplicatePrior>{}, "what");
  if (kind == "BadPaidFrom") return one(std::type_identity<BadPaidFrom>{}, "deal");
  if (kind == "TooManyEscalations") return one(std::type_identity<TooManyEscalations>{}, "deal");
  if (kind == "MoneyInOtherCurrency") return one(std::type_identity<MoneyInOtherCurrency>{}, "what");
  if (kind == "AdjustmentWithoutDeal") return one(std::type_identity<AdjustmentWithoutDeal>{}, "account");
  if (kind == "AdjustmentUnknownPot") return one(std::type_identity<AdjustmentUnknownPot>{}, "pot");
  if (kind == "AdjustmentUnknownDeal") return one(std::type_identity<AdjustmentUnknownDeal>{}, "deal");
  if (kind == "RatesTie") return one(std::type_identity<RatesTie>{}, "deal");
  return std::unexpected(InputError{});
}

std::optional<RoyaltyProblem> without_fields(std::string_view kind) {
  if (kind == "BackwardsPeriod") return BackwardsPeriod{};
  if (kind == "IssuedPeriodsOverlap") return IssuedPeriodsOverlap{};
  if (kind == "CorrectionRace") return CorrectionRace{};
  if (kind == "CorrectionConflict") return CorrectionConflict{};
  return std::nullopt;
}

}  // namespace

Read<RoyaltyProblem> read_problem(const json& value, std::string_view where) {
  const json empty = json::object();
  std::string kind;
  const json* fields = &empty;
  if (value.is_string()) {
    kind = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1) {
    kind = value.begin().key();
    fields = &value.begin().value();
  } else {
    return fail(where, "expected a problem: its kind's name, or {kind: {fields}}");
  }
  if (auto plain = without_fields(kind)) {
    if (!fields->is_null() && !(fields->is_object() && fields->empty())) {
      return fail(at(where, kind), "this kind has no fields");
    }
    return *plain;
  }
  auto read = with_fields(kind, FieldReader(*fields, at(where, kind)));
  if (!read && read.error().where.empty() && read.error().what.empty()) {
    return fail(where, fmt::format("unknown problem kind \"{}\"", kind));
  }
  return read;
}

}  // namespace tallyhand::dev
