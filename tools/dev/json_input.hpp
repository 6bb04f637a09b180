// What the subcommands that read a JSON file of the developer's (`engine`, `read-lines`) share:
// the error that names where in the file a value does not read and what was wrong, and the
// reading of an object through base::read_record with that wording. The records themselves
// are read by the libraries' own readers wherever the libraries have one.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/record_reader.hpp"

namespace tallyhand::dev {

// Why a file could not be read: where (a path such as "lines[2].net"), and what was wrong.
struct InputError {
  std::string where;
  std::string what;
};

template <typename T>
using Read = std::expected<T, InputError>;
using Status = Read<void>;

inline std::unexpected<InputError> fail(std::string_view where, std::string what) {
  return std::unexpected(InputError{std::string(where), std::move(what)});
}

inline std::string at(std::string_view where, std::string_view key) { return fmt::format("{}.{}", where, key); }
inline std::string at(std::string_view where, std::size_t index) { return fmt::format("{}[{}]", where, index); }

// The wording of the refusals of the object at `where`.
struct ObjectMessages {
  using Error = InputError;
  std::string where;
  std::string_view not_an_object = "expected an object";
  // Where an unknown key is named: at the key's own path, or (for a file's top level) as the key.
  bool unknown_at_key_path = true;

  InputError not_a_record(const nlohmann::json&) const { return {where, std::string(not_an_object)}; }
  InputError unknown_key(std::string_view key) const {
    if (unknown_at_key_path) return {where, fmt::format("unknown key \"{}\"", key)};
    return {std::string(key), "unknown member"};
  }
  InputError missing(const base::RecordField& field) const {
    return {where, fmt::format("\"{}\" is missing", field.key)};
  }
};

// Reads the object `value` field by field (base::read_record; no array form).
template <typename ReadField>
Status read_object(const nlohmann::json& value, ObjectMessages messages, std::span<const base::RecordField> fields,
                   base::UnknownKeys unknown, ReadField&& read_field) {
  const base::RecordForm form{fields, unknown, {false}};
  return base::read_record(value, form, messages, std::forward<ReadField>(read_field));
}

// Stores a successful read into `target`, or passes the error on.
template <typename T>
Status keep(Read<T> read, T& target) {
  if (!read) return std::unexpected(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// A value read by a library reader whose error has a message, that message placed at `where`.
template <typename T, typename E>
Read<T> placed(std::expected<T, E> read, std::string_view where) {
  if (!read) return fail(where, read.error().message());
  return std::move(*read);
}

inline Read<std::string> text(const nlohmann::json& value, std::string_view where) {
  if (!value.is_string()) return fail(where, "expected a string");
  return value.get<std::string>();
}

inline Read<bool> flag(const nlohmann::json& value, std::string_view where) {
  if (!value.is_boolean()) return fail(where, "expected true or false");
  return value.get<bool>();
}

// Every element of the array `list` at `where`, read with `read(element, where of element)`.
template <typename T, typename Reader>
Read<std::vector<T>> list_of(const nlohmann::json& list, std::string_view where, Reader read,
                             std::string_view not_a_list = "expected an array") {
  if (!list.is_array()) return fail(where, std::string(not_a_list));
  std::vector<T> items;
  items.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    Read<T> item = read(list[i], at(where, i));
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace tallyhand::dev
