// The three sale classifications shared by deal terms, report lines, report templates, income
// entries and operation inputs: the channel of a sale, its usage and its territory.
//
// Each classification has one written name per variant. Stored values are written as the name
// (a JSON string); on reading, the name is also accepted as a one-key object whose value is null
// ({"streaming": null}), and the territory name "france" is read as `home`.
//
// `TermsError` is the error of every reader of stored deal terms, these readers included.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace tallyhand::terms {

// Why stored deal terms, or a classification inside them, could not be read. The message names
// the cause: the missing key, the JSON found and the JSON expected, the unknown name with the
// accepted ones, or the message of the value check that failed.
class TermsError {
 public:
  enum class Kind {
    missing_key,     // a required key is missing (the first in field order)
    wrong_type,      // a JSON value of another type, or a bare name where content is needed
    wrong_length,    // the array form of a record with too few or too many elements
    not_single_key,  // an enumeration object with no key or with several keys
    unknown_name,    // an unknown variant or classification name
    bad_decimal,     // a text that is not a decimal number
    bad_value,       // a value outside its range (rate, abattement multiplier, version, month)
  };

  TermsError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // `record` lacks the required `key`: "a rate rule needs the key \"rate\"".
  static TermsError missing_key(std::string_view record, std::string_view key);
  // `what` should have been `expected`: "\"id\" of a deal: expected a string, found the number 3".
  static TermsError wrong_type(std::string_view what, std::string_view expected, const nlohmann::json& found);
  // The array form of `record` had `count` elements instead of `field_count`.
  static TermsError wrong_length(std::string_view record, std::size_t count, std::size_t field_count);
  // An enumeration object of `type` had `count` keys instead of one.
  static TermsError not_single_key(std::string_view type, std::size_t count);
  // `name` is no variant of `type`; the accepted names are listed in their order.
  static TermsError unknown_name(std::string_view type, std::string_view name,
                                 std::span<const std::string_view> accepted);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

// How a value was sold. Variants in this order, written "streaming", "download", "physical",
// "sync", "other".
enum class Channel : std::uint8_t { streaming, download, physical, sync, other };

// What kind of use was paid for. Written "subscription", "ad_supported", "ugc", "download",
// "physical", "other".
enum class Usage : std::uint8_t { subscription, ad_supported, ugc, download, physical, other };

// Where a sale was made, relative to the label: `home` is the label's own country, `export_` any
// other (the trailing underscore only because `export` is a C++ keyword). Written "home",
// "export"; "france" is read as `home`.
enum class Territory : std::uint8_t { home, export_ };

// The written name of a variant.
std::string_view name_of(Channel channel);
std::string_view name_of(Usage usage);
std::string_view name_of(Territory territory);

// A name to its variant; an unknown name (case matters) is refused with the accepted names.
std::expected<Channel, TermsError> read_channel(std::string_view name);
std::expected<Usage, TermsError> read_usage(std::string_view name);

// A territory name to its variant. `content` is the value that followed the name when it came
// as a one-key object, or null for a bare name; that value must be JSON null. The accepted names
// are listed as "france", "home", "export".
std::expected<Territory, TermsError> read_territory_scope(std::string_view name,
                                                          const nlohmann::json* content = nullptr);

// One classification from a JSON value in the enumeration form: a name, or a one-key object
// {name: null}. Any other JSON type, an object with no key or several keys, or a value other
// than null under the key is refused.
std::expected<Channel, TermsError> read_channel_value(const nlohmann::json& value);
std::expected<Usage, TermsError> read_usage_value(const nlohmann::json& value);
std::expected<Territory, TermsError> read_territory_scope_value(const nlohmann::json& value);

// A list of classifications to a JSON array of their written names, in list order.
nlohmann::json channels_to_json(std::span<const Channel> channels);
nlohmann::json usages_to_json(std::span<const Usage> usages);
nlohmann::json territories_to_json(std::span<const Territory> territories);

// Sets `object[key]` to the written name of the classification. `object` must be a JSON object
// (or null, which becomes one).
void channel_name(nlohmann::json& object, std::string_view key, Channel channel);
void usage_name(nlohmann::json& object, std::string_view key, Usage usage);

// The parts of a value in the enumeration form: the variant's name, and the value under it when
// the value was a one-key object (nullptr for a bare name). Refuses every JSON type other than a
// string or an object, and an object with no key or several keys. `type` names the enumeration
// in messages. The result points into `value`.
struct EnumerationValue {
  std::string_view name;
  const nlohmann::json* content = nullptr;
};
std::expected<EnumerationValue, TermsError> read_enumeration_form(const nlohmann::json& value,
                                                                  std::string_view type);

}  // namespace tallyhand::terms
