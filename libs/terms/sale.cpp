/*
 * Maps the sale classifications between their enumerators and their written names, and words the
 * errors for stored terms that do not read. A JSON value is first split into a name and optional
 * content, then the name is looked up, then the content is checked to be null. Writing goes the
 * other way, through `name_of`, which indexes the same name tables that the channel and usage
 * lookups search.
 */
#include "terms/sale.hpp"

#include <array>

#include <fmt/core.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "terms/json_text.hpp"

namespace tallyhand::terms {
namespace {

using json = nlohmann::json;

// The position of a name is the numeric value of its enumerator, both when writing and when
// reading. A new or moved variant must therefore change the enumeration and its table together, or
// stored names would silently change meaning. The same holds for the usage and territory tables
// below.
constexpr std::array<std::string_view, 5> kChannelNames = {"streaming", "download", "physical", "sync",
                                                           "other"};
constexpr std::array<std::string_view, 6> kUsageNames = {"subscription", "ad_supported", "ugc",
                                                         "download",     "physical",     "other"};
constexpr std::array<std::string_view, 2> kTerritoryNames = {"home", "export"};
// The names read for a territory, in the order they are listed when a name is unknown.
constexpr std::array<std::string_view, 3> kTerritoryNamesRead = {"france", "home", "export"};

using json_text::shortened;

std::string describe_found(const json& value) { return json_text::describe(value, json_text::Members::uncounted); }

std::string quoted_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", names[i]);
  }
  return out;
}

// Compares exactly and casts the matching index to the enumerator: "physical" is found at index 2
// of the channel names and becomes `Channel::physical`. `names` must therefore follow the order of
// `Enum`, with one name per variant.
template <typename Enum, std::size_t N>
std::expected<Enum, TermsError> find_name(std::string_view type, std::string_view name,
                                          const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::unexpected(TermsError::unknown_name(type, name, names));
}

// The content after a variant name must be absent or null: these variants carry nothing.
std::expected<void, TermsError> expect_no_content(std::string_view name, const json* content) {
  // A bare name arrives with a null pointer and {"sync": null} with a pointer to a JSON null; both
  // pass. {"sync": 3} is refused.
  if (content != nullptr && !content->is_null()) {
    return std::unexpected(TermsError::wrong_type(fmt::format("the value under \"{}\"", shortened(name)),
                                                  "null", *content));
  }
  return {};
}

// The name is judged before its content, so {"stream": 3} is reported as an unknown name, and
// {"sync": 3} as a wrong type under "sync". `type` words only the errors about the JSON form;
// `read_name` supplies its own type word.
template <typename Enum, typename ReadName>
std::expected<Enum, TermsError> read_plain_value(const json& value, std::string_view type, ReadName read_name) {
  const auto form = read_enumeration_form(value, type);
  if (!form) return std::unexpected(form.error());
  const auto variant = read_name(form->name);
  if (!variant) return std::unexpected(variant.error());
  const auto empty = expect_no_content(form->name, form->content);
  if (!empty) return std::unexpected(empty.error());
  return *variant;
}

template <typename Enum>
json names_to_json(std::span<const Enum> values) {
  // Started as an explicit array so that an empty list is written as [] and not as null.
  json out = json::array();
  for (const Enum value : values) out.push_back(std::string(name_of(value)));
  return out;
}

}  // namespace

TermsError TermsError::missing_key(std::string_view record, std::string_view key) {
  return TermsError(Kind::missing_key, fmt::format("{} needs the key \"{}\"", record, key));
}

TermsError TermsError::wrong_type(std::string_view what, std::string_view expected, const json& found) {
  return TermsError(Kind::wrong_type, fmt::format("{}: expected {}, found {}", what, expected, describe_found(found)));
}

TermsError TermsError::wrong_length(std::string_view record, std::size_t count, std::size_t field_count) {
  return TermsError(Kind::wrong_length, fmt::format("{} written as an array needs {} elements, found {}", record,
                                                    field_count, count));
}

TermsError TermsError::not_single_key(std::string_view type, std::size_t count) {
  return TermsError(Kind::not_single_key,
                    fmt::format("{} written as an object needs an object with a single key, found {} keys", type,
                                count));
}

// `type` follows "unknown" directly in the message, so it is passed without an article
// ("channel"), unlike the "a channel" given to the form errors.
TermsError TermsError::unknown_name(std::string_view type, std::string_view name,
                                    std::span<const std::string_view> accepted) {
  return TermsError(Kind::unknown_name,
                    fmt::format("unknown {} \"{}\"; expected one of {}", type, shortened(name), quoted_list(accepted)));
}

// `at` throws `std::out_of_range` for a value cast from outside the enumeration, where plain
// indexing would read past the table. The two overloads below do the same.
std::string_view name_of(Channel channel) { return kChannelNames.at(static_cast<std::size_t>(channel)); }
std::string_view name_of(Usage usage) { return kUsageNames.at(static_cast<std::size_t>(usage)); }
std::string_view name_of(Territory territory) { return kTerritoryNames.at(static_cast<std::size_t>(territory)); }

std::expected<Channel, TermsError> read_channel(std::string_view name) {
  return find_name<Channel>("channel", name, kChannelNames);
}

std::expected<Usage, TermsError> read_usage(std::string_view name) {
  return find_name<Usage>("usage", name, kUsageNames);
}

// Three names lead to two variants, so the index lookup of `find_name` cannot serve here: in the
// list of names read, "home" stands at index 1, which is the value of `export_`. Since "france"
// becomes `home`, it is written back as "home".
std::expected<Territory, TermsError> read_territory_scope(std::string_view name, const json* content) {
  Territory territory = Territory::home;
  if (name == "export") {
    territory = Territory::export_;
  } else if (name != "home" && name != "france") {
    return std::unexpected(TermsError::unknown_name("territory", name, kTerritoryNamesRead));
  }
  // Checked after the name, so an unknown name is reported even when its content is wrong as well.
  const auto empty = expect_no_content(name, content);
  if (!empty) return std::unexpected(empty.error());
  return territory;
}

std::expected<Channel, TermsError> read_channel_value(const json& value) {
  return read_plain_value<Channel>(value, "a channel", read_channel);
}

std::expected<Usage, TermsError> read_usage_value(const json& value) {
  return read_plain_value<Usage>(value, "a usage", read_usage);
}

// Hands the content on with the name, because `read_territory_scope` does the null check itself;
// the channel and usage readers leave that to `read_plain_value`.
std::expected<Territory, TermsError> read_territory_scope_value(const json& value) {
  const auto form = read_enumeration_form(value, "a territory");
  if (!form) return std::unexpected(form.error());
  return read_territory_scope(form->name, form->content);
}

json channels_to_json(std::span<const Channel> channels) { return names_to_json(channels); }
json usages_to_json(std::span<const Usage> usages) { return names_to_json(usages); }
json territories_to_json(std::span<const Territory> territories) { return names_to_json(territories); }

// A value already stored under `key` is replaced. On a JSON value that is neither an object nor
// null, the library's `operator[]` throws.
void channel_name(json& object, std::string_view key, Channel channel) {
  object[std::string(key)] = std::string(name_of(channel));
}

void usage_name(json& object, std::string_view key, Usage usage) {
  object[std::string(key)] = std::string(name_of(usage));
}

std::expected<EnumerationValue, TermsError> read_enumeration_form(const json& value, std::string_view type) {
  // The name is not copied, so the JSON value must stay alive and unchanged while the result is in
  // use.
  if (value.is_string()) return EnumerationValue{value.get_ref<const std::string&>(), nullptr};
  if (!value.is_object()) {
    return std::unexpected(TermsError::wrong_type(type, "a name or an object with a single key", value));
  }
  // Rules out the empty object before `begin()` is dereferenced; {} is reported with 0 keys,
  // {"sync": null, "other": null} with 2.
  if (value.size() != 1) return std::unexpected(TermsError::not_single_key(type, value.size()));
  const auto only = value.begin();
  return EnumerationValue{only.key(), &only.value()};
}

}  // namespace tallyhand::terms
