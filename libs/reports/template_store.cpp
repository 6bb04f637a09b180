/*
 * Reads templates from JSON and writes them back. On the way in, small readers return either a
 * value or a `Problem`, and each enclosing reader adds its key or position, so a failure surfaces
 * with its full path. Records are read through tables of `Member` entries that bind a key to a
 * field of a local object. On the way out, `template_value` builds the object for either JSON
 * type. `read_stored_template` and `template_to_json` also run `check_template`;
 * `parse_template_value` and `template_json_text` do not.
 */
#include "reports/template_store.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "reports/template_checks.hpp"
#include "terms/record_error.hpp"
#include "terms/sale.hpp"

namespace tallyhand::reports {
namespace {

using json = nlohmann::json;
using terms::RecordError;

// ---------------------------------------------------------------------------------------------
// Reading

// Why a value did not read: where (a path of keys and list positions) and what.
struct Problem {
  // For example `classify.rules[2].channel`; empty while the problem lies in the very value being
  // read.
  std::string path;
  std::string what;

  // Without a path the text stands alone, with no leading colon.
  std::string message() const { return path.empty() ? what : fmt::format("{}: {}", path, what); }
};

// The result of a reader: the value, or the first problem met. `Status` is for readers that store
// their value elsewhere and have just success or failure to report.
template <typename T>
using Read = std::expected<T, Problem>;
using Status = Read<void>;

// The path starts empty because a reader does not know where its value sits; callers add that with
// `under`.
std::unexpected<Problem> fail(const RecordError& error) { return std::unexpected(Problem{{}, error.message()}); }
std::unexpected<Problem> fail(std::string what) { return std::unexpected(Problem{{}, std::move(what)}); }

// `inner` seen from one level up: under the member `key`...
Problem under(std::string_view key, Problem inner) {
  // A list position follows its key directly and a member follows after a dot: `rules` before
  // `[2].channel` gives `rules[2].channel`, and `classify` before that gives
  // `classify.rules[2].channel`.
  if (inner.path.empty()) {
    inner.path = std::string(key);
  } else if (inner.path.front() == '[') {
    inner.path = fmt::format("{}{}", key, inner.path);
  } else {
    inner.path = fmt::format("{}.{}", key, inner.path);
  }
  return inner;
}

// ... or at the position `index` of a list.
Problem under(std::size_t index, Problem inner) {
  // The dot is needed just before a key: `channel` at position 2 becomes `[2].channel`, `[1]` at
  // position 3 becomes `[3][1]`, and an empty path becomes `[2]`.
  const bool keyed = !inner.path.empty() && inner.path.front() != '[';
  inner.path = fmt::format("[{}]{}{}", index, keyed ? "." : "", inner.path);
  return inner;
}

// Nothing is converted: a number or null where text is expected is refused. The type test also
// keeps `get` from throwing.
Read<std::string> read_text(const json& value) {
  if (!value.is_string()) return fail(RecordError::wrong_type("a string", value));
  return value.get<std::string>();
}

Read<bool> read_flag(const json& value) {
  if (!value.is_boolean()) return fail(RecordError::wrong_type("true or false", value));
  return value.get<bool>();
}

Read<std::uint32_t> read_version(const json& value) {
  if (!value.is_number_integer()) return fail(RecordError::wrong_type("an unsigned 32-bit integer", value));
  // The library holds integers as signed or unsigned, and each form is compared in its own type.
  // 4294967296 fails the first comparison and -1 the second; 3.0 has already failed the integer
  // test above.
  if (value.is_number_unsigned() ? value.get<std::uint64_t>() > UINT32_MAX : value.get<std::int64_t>() < 0) {
    return fail(RecordError::out_of_width("an unsigned 32-bit integer", value));
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// A JSON array whose elements `read_element` reads in order; the first failure names its position.
template <typename T, typename ReadElement>
Read<std::vector<T>> read_list(const json& value, ReadElement read_element) {
  // Null is not taken for an empty list, so a member given as null is refused while an absent
  // optional one keeps its default.
  if (!value.is_array()) return fail(RecordError::wrong_type("a list", value));
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    Read<T> element = read_element(value[i]);
    // Reading stops here and the elements read so far are discarded, so a caller does not see a
    // partial list.
    if (!element) return std::unexpected(under(i, std::move(element.error())));
    out.push_back(std::move(*element));
  }
  return out;
}

Read<std::vector<std::string>> read_texts(const json& value) { return read_list<std::string>(value, read_text); }

// A JSON object whose values `read_value` reads; its keys become the map's keys. A key that
// `read_key` refuses refuses the map.
template <typename K, typename V, typename ReadKey, typename ReadValue>
Read<std::map<K, V>> read_map(const json& value, ReadKey read_key, ReadValue read_value) {
  if (!value.is_object()) return fail(RecordError::wrong_type("an object", value));
  std::map<K, V> out;
  for (auto member = value.begin(); member != value.end(); ++member) {
    Read<K> key = read_key(member.key());
    // A refused key is reported under itself: an unknown role `foo` in `columns` gives the path
    // `columns.foo`.
    if (!key) return std::unexpected(under(member.key(), std::move(key.error())));
    Read<V> read = read_value(member.value());
    if (!read) return std::unexpected(under(member.key(), std::move(read.error())));
    // The object holds a key once and the key readers used here map different keys to different
    // values, so no entry replaces another.
    out.insert_or_assign(std::move(*key), std::move(*read));
  }
  return out;
}

// The key reader for maps keyed by free text; it accepts any key, the empty one included.
Read<std::string> text_key(const std::string& key) { return key; }

// The accepted names of an enumeration for messages: one of "a", "b", "c".
template <typename E, std::size_t N>
std::string accepted_names(const std::array<E, N>& all) {
  // For the decimal styles this gives: one of "point", "comma".
  std::string out = "one of ";
  for (std::size_t i = 0; i < N; ++i) out += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", name_of(all[i]));
  return out;
}

// An enumeration member of this library written by its name.
template <typename E, std::size_t N, typename FromName>
Read<E> read_member_name(std::string_view name, const std::array<E, N>& all, FromName from_name) {
  // `from_name` alone decides what is accepted; `all` serves the error text.
  if (const std::optional<E> found = from_name(name)) return *found;
  return fail(RecordError::unknown_variant(name, accepted_names(all)));
}

template <typename E, std::size_t N, typename FromName>
Read<E> read_named(const json& value, const std::array<E, N>& all, FromName from_name) {
  // Must come before `get_ref`, which throws when the value is not a string.
  if (!value.is_string()) return fail(RecordError::wrong_type("a string", value));
  return read_member_name(value.get_ref<const std::string&>(), all, from_name);
}

// These lists feed the accepted names in messages. A kind left out here would still be read, but
// the message would not offer it.
constexpr std::array kLineKinds = {LineKind::sale, LineKind::return_, LineKind::adjustment, LineKind::fee,
                                   LineKind::payout};
constexpr std::array kNumberStyles = {NumberStyle::point, NumberStyle::comma};
constexpr std::array kSourceFroms = {Source::From::column, Source::From::fixed, Source::From::ask};

// Takes the bare name because the roles in `columns` are object keys; `read_role` takes a JSON
// value because those in `required` are list elements.
Read<ReportColumn> role_named(std::string_view name) {
  return read_member_name(name, kReportColumns, report_column_from_name);
}
Read<ReportColumn> read_role(const json& value) {
  return read_named(value, kReportColumns, report_column_from_name);
}
Read<LineKind> read_line_kind(const json& value) { return read_named(value, kLineKinds, line_kind_from_name); }
Read<DateFormat> read_date_format(const json& value) {
  return read_named(value, kDateFormats, date_format_from_name);
}
Read<NumberStyle> read_number_style(const json& value) {
  return read_named(value, kNumberStyles, decimal_style_from_name);
}

// Channels and usages are the shared sale classifications: their names and messages are theirs.
Read<terms::Channel> read_channel(const json& value) {
  // The type is tested here since the reader in `terms` is given text. Its error is passed on as a
  // message with an empty path, so the enclosing readers can add the position as for other values.
  if (!value.is_string()) return fail(RecordError::wrong_type("a string", value));
  auto channel = terms::read_channel(value.get_ref<const std::string&>());
  if (!channel) return fail(channel.error().message());
  return *channel;
}
Read<terms::Usage> read_usage(const json& value) {
  if (!value.is_string()) return fail(RecordError::wrong_type("a string", value));
  auto usage = terms::read_usage(value.get_ref<const std::string&>());
  if (!usage) return fail(usage.error().message());
  return *usage;
}

// `read` for a value that may be JSON null, which reads as absent.
template <typename T, typename ReadValue>
auto or_null(ReadValue read) {
  // The writer gives null for an unset `decimal`, `control_total` or `expect_control_total`, and
  // without this wrapper reading that back would fail as a wrong type. The reader is captured by
  // value because the returned function outlives this call.
  return [read](const json& value) -> Read<std::optional<T>> {
    if (value.is_null()) return std::optional<T>();
    Read<T> present = read(value);
    if (!present) return std::unexpected(std::move(present.error()));
    return std::optional<T>(std::move(*present));
  };
}

// One member of a record: its key, whether it must be given, and how its value is kept.
struct Member {
  std::string_view key;
  bool required = false;
  // The function type hides the field's type, which lets fields of different types stand in one
  // array.
  std::function<Status(const json&)> read;
};

// A member whose value `read` reads into `target`.
template <typename T, typename ReadValue>
Member member(std::string_view key, bool required, T& target, ReadValue read) {
  // The target is held by reference, so the record being filled must outlive the member table. It
  // is assigned after a successful read, so a failed value leaves the field as it was.
  return {key, required, [&target, read](const json& value) -> Status {
            auto got = read(value);
            if (!got) return std::unexpected(std::move(got.error()));
            target = std::move(*got);
            return {};
          }};
}

constexpr bool kRequired = true;
constexpr bool kOptional = false;

// Reads the record `value` (named `record` in messages) member by member: keys visited in the
// object's order, unknown ones skipped, the first failure refusing the record; then the first
// required member not seen, in member order.
Status read_record(const json& value, std::string_view record, std::span<const Member> members) {
  if (!value.is_object()) return fail(RecordError::wrong_type(record, value));
  // One flag per entry of `members`, telling an absent key from one whose value happens to equal
  // the default.
  std::vector<bool> seen(members.size(), false);
  for (auto entry = value.begin(); entry != value.end(); ++entry) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      // A key that matches no member falls through without an error, so a misspelt optional key
      // leaves its field at the default.
      if (members[i].key != entry.key()) continue;
      // A null value still goes to the member's reader: it is refused unless that reader was
      // wrapped in `or_null`.
      if (Status read = members[i].read(entry.value()); !read) {
        return std::unexpected(under(entry.key(), std::move(read.error())));
      }
      seen[i] = true;
      break;
    }
  }
  // Runs after the values, so a bad value is reported before a missing key: `{"version": "x"}`
  // complains about the version, not about the absent id.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].required && !seen[i]) return fail(RecordError::missing_member(record, members[i].key));
  }
  return {};
}

// {"from": "column"}, {"from": "fixed", "value": text} or {"from": "ask"}; "value" is read
// only for a fixed source, and every other key is skipped.
Read<Source> read_source(const json& value) {
  // The source is read in two steps because `from` decides whether `value` matters. It is first
  // kept as text and turned into an enumerator below.
  std::string from_name;
  const std::array members = {member("from", kRequired, from_name, read_text)};
  if (Status read = read_record(value, "a source object", members); !read) return std::unexpected(read.error());
  auto from = read_member_name(from_name, kSourceFroms, source_from_name);
  // The name is resolved outside `read_record`, which would otherwise have added the key, so the
  // path is added by hand.
  if (!from) return std::unexpected(under("from", std::move(from.error())));
  // Any `value` beside a column or ask source is ignored, even one that is not a string, and the
  // field stays empty.
  if (*from != Source::From::fixed) return Source{*from, {}};
  const auto fixed = value.find("value");
  // A fixed source must give its value, though an empty text is accepted here.
  if (fixed == value.end()) return fail(RecordError::missing_member("a fixed source", "value"));
  auto text = read_text(*fixed);
  if (!text) return std::unexpected(under("value", std::move(text.error())));
  return Source::fixed(std::move(*text));
}

// Once the object is given, both flags must be in it. `amounts` itself is optional in the
// template, and leaving it out keeps both false.
Read<AmountMeaning> read_amounts(const json& value) {
  AmountMeaning out;
  const std::array members = {
      member("net_of_distributor_fee", kRequired, out.net_of_distributor_fee, read_flag),
      member("after_distributor_splits", kRequired, out.after_distributor_splits, read_flag),
  };
  if (Status read = read_record(value, "an amounts object", members); !read) return std::unexpected(read.error());
  return out;
}

// An empty object is valid and gives the struct's defaults: no words, `sale` for every row, and no
// negated returns.
Read<RowKinds> read_row_kinds(const json& value) {
  RowKinds out;
  const auto values = [](const json& v) { return read_map<std::string, LineKind>(v, text_key, read_line_kind); };
  const std::array members = {
      member("values", kOptional, out.values, values),
      member("default", kOptional, out.default_, read_line_kind),
      member("negate_returns", kOptional, out.negate_returns, read_flag),
  };
  if (Status read = read_record(value, "a row kinds object", members); !read) return std::unexpected(read.error());
  return out;
}

Read<ControlTotal> read_control_total(const json& value) {
  ControlTotal out;
  const std::array members = {member("row_label", kRequired, out.row_label, read_text)};
  if (Status read = read_record(value, "a control total object", members); !read) return std::unexpected(read.error());
  return out;
}

// The two lists may be left out, which leaves them empty and so matching anything; the channel and
// usage have to be stated.
Read<ClassifyRule> read_rule(const json& value) {
  ClassifyRule out;
  const std::array members = {
      member("store_contains", kOptional, out.store_contains, read_texts),
      member("sales_type_contains", kOptional, out.sales_type_contains, read_texts),
      member("channel", kRequired, out.channel, read_channel),
      member("usage", kRequired, out.usage, read_usage),
  };
  if (Status read = read_record(value, "a classify rule", members); !read) return std::unexpected(read.error());
  return out;
}

// The rules may be absent, but both defaults must be written out although the struct has initial
// values for them.
Read<Classify> read_classify(const json& value) {
  Classify out;
  const auto rules = [](const json& v) { return read_list<ClassifyRule>(v, read_rule); };
  const std::array members = {
      member("rules", kOptional, out.rules, rules),
      member("default_channel", kRequired, out.default_channel, read_channel),
      member("default_usage", kRequired, out.default_usage, read_usage),
  };
  if (Status read = read_record(value, "a classify object", members); !read) return std::unexpected(read.error());
  return out;
}

Read<TemplateSample> read_sample(const json& value) {
  TemplateSample out;
  // Nested list readers build paths such as `samples[0].rows[3][1]` for a cell that is not text.
  // Rows may differ in length.
  const auto rows = [](const json& v) { return read_list<std::vector<std::string>>(v, read_texts); };
  const auto expect = [](const json& v) {
    return read_list<std::map<std::string, std::string>>(
        v, [](const json& line) { return read_map<std::string, std::string>(line, text_key, read_text); });
  };
  const std::array members = {
      member("rows", kRequired, out.rows, rows),
      member("expect", kRequired, out.expect, expect),
      member("expect_control_total", kOptional, out.expect_control_total, or_null<std::string>(read_text)),
  };
  if (Status read = read_record(value, "a template sample", members); !read) return std::unexpected(read.error());
  return out;
}

// Checks shape and types, not whether the template makes sense: an empty id or a `required` list
// without `net` reads successfully and is left to `check_template`.
Read<Template> read_template(const json& value) {
  // Declared before the member table, which refers to its fields. Optional keys that are absent
  // leave the initial values from `Template`.
  Template out;
  const auto columns = [](const json& v) {
    return read_map<ReportColumn, std::vector<std::string>>(v, role_named, read_texts);
  };
  const auto roles = [](const json& v) { return read_list<ReportColumn>(v, read_role); };
  const auto samples = [](const json& v) { return read_list<TemplateSample>(v, read_sample); };
  // Table order decides which missing member is named first: an empty object is refused for its
  // `id`. A new field needs an entry here and a line in `template_value`, or it is lost when a
  // template is written and read back. Making it optional keeps earlier stored templates readable.
  const std::array members = {
      member("id", kRequired, out.id, read_text),
      member("version", kRequired, out.version, read_version),
      member("distributor", kRequired, out.distributor, read_text),
      member("members", kOptional, out.members, read_texts),
      member("sheets", kOptional, out.sheets, read_texts),
      member("supplementary", kOptional, out.supplementary, read_flag),
      member("columns", kRequired, out.columns, columns),
      member("required", kRequired, out.required, roles),
      member("drop_columns", kOptional, out.drop_columns, read_texts),
      member("decimal", kOptional, out.decimal, or_null<NumberStyle>(read_number_style)),
      member("header", kOptional, out.header, read_texts),
      member("sale_period", kRequired, out.sale_period, read_source),
      member("date_format", kRequired, out.date_format, read_date_format),
      member("currency", kRequired, out.currency, read_source),
      member("fixed_territory", kOptional, out.fixed_territory, or_null<std::string>(read_text)),
      member("amounts", kOptional, out.amounts, read_amounts),
      member("row_kinds", kOptional, out.row_kinds, read_row_kinds),
      member("control_total", kOptional, out.control_total, or_null<ControlTotal>(read_control_total)),
      member("stores", kOptional, out.stores,
             [](const json& v) { return read_map<std::string, std::string>(v, text_key, read_text); }),
      member("classify", kRequired, out.classify, read_classify),
      member("samples", kOptional, out.samples, samples),
      member("visible_rows_only", kOptional, out.visible_rows_only, read_flag),
  };
  if (Status read = read_record(value, "a template object", members); !read) return std::unexpected(read.error());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writing: one builder for both forms. With `json` the keys end up in ascending byte order
// whatever the insertion order; with `ordered_json` they keep the field order given here.

template <typename J>
J texts_value(const std::vector<std::string>& texts) {
  // Started as an array because a default JSON value is null: an empty list must come out as `[]`,
  // which `read_list` accepts, and null would be refused.
  J out = J::array();
  for (const std::string& text : texts) out.push_back(text);
  return out;
}

template <typename J>
J source_value(const Source& source) {
  J out = J::object();
  out["from"] = std::string(name_of(source.from));
  // Mirrors `read_source`, which asks for a value just when the source is fixed.
  if (source.from == Source::From::fixed) out["value"] = source.value;
  return out;
}

template <typename J>
J rule_value(const ClassifyRule& rule) {
  J out = J::object();
  out["store_contains"] = texts_value<J>(rule.store_contains);
  out["sales_type_contains"] = texts_value<J>(rule.sales_type_contains);
  out["channel"] = std::string(terms::name_of(rule.channel));
  out["usage"] = std::string(terms::name_of(rule.usage));
  return out;
}

template <typename J>
J sample_value(const TemplateSample& sample) {
  J rows = J::array();
  for (const auto& row : sample.rows) rows.push_back(texts_value<J>(row));
  J expect = J::array();
  for (const auto& line : sample.expect) {
    J fields = J::object();
    for (const auto& [field, text] : line) fields[field] = text;
    expect.push_back(std::move(fields));
  }
  J out = J::object();
  out["rows"] = std::move(rows);
  out["expect"] = std::move(expect);
  // The key is written even when there is no total, as null. Both branches are wrapped in `J` to
  // give the conditional one type.
  out["expect_control_total"] = sample.expect_control_total ? J(*sample.expect_control_total) : J(nullptr);
  return out;
}

template <typename J>
J template_value(const Template& tmpl) {
  J columns = J::object();
  // The map runs in role order, so the ordered form lists `track_title` before `track_artist`,
  // while the sorted form puts `track_artist` first.
  for (const auto& [role, names] : tmpl.columns) columns[std::string(name_of(role))] = texts_value<J>(names);
  J required = J::array();
  // Kept in the template's own order, which also decides the first missing name that
  // `check_template` reports.
  for (const ReportColumn role : tmpl.required) required.push_back(std::string(name_of(role)));

  J amounts = J::object();
  amounts["net_of_distributor_fee"] = tmpl.amounts.net_of_distributor_fee;
  amounts["after_distributor_splits"] = tmpl.amounts.after_distributor_splits;

  J kind_values = J::object();
  for (const auto& [word, kind] : tmpl.row_kinds.values) kind_values[word] = std::string(name_of(kind));
  J row_kinds = J::object();
  row_kinds["values"] = std::move(kind_values);
  row_kinds["default"] = std::string(name_of(tmpl.row_kinds.default_));
  row_kinds["negate_returns"] = tmpl.row_kinds.negate_returns;

  // Starts as null and becomes an object when the template has a control total; `or_null` reads
  // the null back as absent.
  J control_total = nullptr;
  if (tmpl.control_total) {
    control_total = J::object();
    control_total["row_label"] = tmpl.control_total->row_label;
  }

  J stores = J::object();
  for (const auto& [written, name] : tmpl.stores) stores[written] = name;

  J rules = J::array();
  // Rule order carries meaning, since the first matching rule wins, so it must survive the round
  // trip.
  for (const ClassifyRule& rule : tmpl.classify.rules) rules.push_back(rule_value<J>(rule));
  J classify = J::object();
  classify["rules"] = std::move(rules);
  classify["default_channel"] = std::string(terms::name_of(tmpl.classify.default_channel));
  classify["default_usage"] = std::string(terms::name_of(tmpl.classify.default_usage));

  J samples = J::array();
  for (const TemplateSample& sample : tmpl.samples) samples.push_back(sample_value<J>(sample));

  // Moving one of the assignments below changes the text from `template_json_text`, but not the
  // sorted object from `template_to_json`.
  J out = J::object();
  out["id"] = tmpl.id;
  out["version"] = tmpl.version;
  out["distributor"] = tmpl.distributor;
  out["members"] = texts_value<J>(tmpl.members);
  out["sheets"] = texts_value<J>(tmpl.sheets);
  out["supplementary"] = tmpl.supplementary;
  out["columns"] = std::move(columns);
  out["required"] = std::move(required);
  out["drop_columns"] = texts_value<J>(tmpl.drop_columns);
  out["decimal"] = tmpl.decimal ? J(std::string(name_of(*tmpl.decimal))) : J(nullptr);
  // Left out when empty; the reader then leaves the list empty, so the template comes back equal.
  if (!tmpl.header.empty()) out["header"] = texts_value<J>(tmpl.header);
  out["sale_period"] = source_value<J>(tmpl.sale_period);
  out["date_format"] = std::string(name_of(tmpl.date_format));
  out["currency"] = source_value<J>(tmpl.currency);
  if (tmpl.fixed_territory) out["fixed_territory"] = *tmpl.fixed_territory;
  out["amounts"] = std::move(amounts);
  out["row_kinds"] = std::move(row_kinds);
  out["control_total"] = std::move(control_total);
  out["stores"] = std::move(stores);
  out["classify"] = std::move(classify);
  out["samples"] = std::move(samples);
  // Written just when true, since an absent key reads as false. Writing false as well would change
  // the stored text of templates that do not use the setting.
  if (tmpl.visible_rows_only) out["visible_rows_only"] = true;
  return out;
}

}  // namespace

// Gives a template that has the right shape but has not passed `check_template`; callers that need
// an accepted one must check it themselves. Path and reason are joined into one message.
std::expected<Template, TemplateError> parse_template_value(const json& value) {
  Read<Template> read = read_template(value);
  if (!read) return std::unexpected(TemplateError(read.error().message()));
  return std::move(*read);
}

std::expected<Template, TemplateError> read_stored_template(const json& value) {
  const auto version = value.is_object() ? value.find("format_version") : value.end();
  // A missing, non-integer or different version gives the same refusal. The object test comes
  // first, so the iterator is not dereferenced for a value that has no members.
  const bool this_version = value.is_object() && version != value.end() && version->is_number_integer() &&
                            version->get<std::int64_t>() == kTemplateFormatVersion;
  if (!this_version) return std::unexpected(TemplateError("a taught format of another version"));
  const auto stored = value.find("template");
  if (stored == value.end()) return std::unexpected(TemplateError("no template"));
  // Paths in its messages start inside the template, so they read `classify.rules[2]` without a
  // leading `template`.
  auto tmpl = parse_template_value(*stored);
  if (!tmpl) return std::unexpected(std::move(tmpl.error()));
  // Reading proves the shape alone: a template whose `required` holds just `isrc` reads well and
  // is refused here.
  if (auto checked = check_template(*tmpl); !checked) return std::unexpected(std::move(checked.error()));
  return tmpl;
}

std::expected<json, TemplateError> template_to_json(const Template& tmpl) {
  // The same check as in `read_stored_template`, made before anything is built, so a template that
  // reading would refuse is not handed out for storing.
  if (auto checked = check_template(tmpl); !checked) return std::unexpected(std::move(checked.error()));
  json stored = json::object();
  stored["format_version"] = kTemplateFormatVersion;
  stored["template"] = template_value<json>(tmpl);
  try {
    // The writer refuses texts that are not UTF-8; find out now rather than when storing.
    (void)stored.dump();
  } catch (const json::exception& error) {
    return std::unexpected(TemplateError(error.what()));
  }
  return stored;
}

std::string template_json_text(const Template& tmpl) {
  // Gives one compact line without the `format_version` wrapper. Non-ASCII characters stay as
  // UTF-8, and invalid bytes become the replacement character instead of throwing, so unlike
  // `template_to_json` this does not refuse such texts.
  return template_value<nlohmann::ordered_json>(tmpl).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tallyhand::reports
