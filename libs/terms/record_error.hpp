// `RecordError`: why a stored period record (a month, a period, a ledger or income entry, a
// closing, a counter, a stored adjustment) could not be read from its JSON value.
//
// The record readers take the JSON of a column group as the store parsed it and fail only where
// a required member is missing or a member does not have its form. The error names what was
// wrong; the loaders that read whole rows usually drop it and report the row instead (the
// unreadable-row error of `PeriodsError`, periods/error.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "terms/values.hpp"

namespace tallyhand::terms {

class RecordError {
 public:
  enum class Kind {
    wrong_type,       // a JSON value of another type than the form (or an object of several keys
                      // where a single-key object is wanted); `detail` is the expectation text
    wrong_length,     // an array form with too few elements ("struct X with N elements") or too
                      // many ("fewer elements in array"); `detail` is that expectation text
    missing_member,   // an object form without a required member; `detail` is its key
    out_of_width,     // an integer that does not fit its field; `detail` names the width
    unknown_variant,  // a name that is no variant of its enumeration; `detail` is the name
    bad_decimal,      // a text that is not a decimal number; `detail` is the text
    bad_value,        // a value check refused the value read (month, rate, currency code)
  };

  // `expected` is the expectation text ("struct YearMonthParts", "a string", "string or map",
  // "map with a single key"); `found` the value met instead.
  static RecordError wrong_type(std::string_view expected, const nlohmann::json& found);
  // The array form of the record `record` ("struct Closing") had `count` of its `field_count`
  // elements; `count` above `field_count` is reported as "fewer elements in array".
  static RecordError wrong_length(std::string_view record, std::size_t count, std::size_t field_count);
  static RecordError missing_member(std::string_view record, std::string_view key);
  // `width` reads as prose: "a signed 32-bit integer".
  static RecordError out_of_width(std::string_view width, const nlohmann::json& found);
  // `accepted` lists the variant names in declaration order, e.g. "\"account\" or \"pot\"".
  static RecordError unknown_variant(std::string_view name, std::string_view accepted);
  static RecordError bad_decimal(std::string_view text);
  static RecordError bad_value(ValueCheckError error);

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  // The refused value check, for `bad_value` only.
  const std::optional<ValueCheckError>& value_check() const noexcept { return value_check_; }

  // One line of English: for `bad_value` exactly the value check's own message ("a month is 1
  // to 12, got 13"); otherwise a text that names the expectation, member or variant concerned.
  const std::string& message() const noexcept { return message_; }

 private:
  RecordError(Kind kind, std::string detail, std::string message)
      : kind_(kind), detail_(std::move(detail)), message_(std::move(message)) {}

  Kind kind_;
  std::string detail_;
  std::string message_;
  std::optional<ValueCheckError> value_check_;
};

}  // namespace tallyhand::terms
