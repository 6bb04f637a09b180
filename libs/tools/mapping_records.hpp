// The input records of the operations that teach, preview, inspect and forget report formats.
//
//   MappingChoices       "distributor", "table" (0 when absent; null refused), "header_row",
//                        "columns" (object: role name to column index), "date_format",
//                        "sale_month", "currency", "net_of_distributor_fee",
//                        "after_distributor_splits", "refunds" (empty when absent; null
//                        refused), "decimal" ("point", "comma"; null is absent)
//   MappingInput         "path", "suggestion", "table", "header_row"
//   MappingPreviewInput  "path", "suggestion", "choices"
//   ImportMappedInput    "id", "name" (blank counts as absent), "path", "suggestion", "choices"
//   ForgetInput          "id"
// Every record refuses a key that names none of its fields; enumerations read as a name or as
// an object whose one key names the variant with a null value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "imports/mapping.hpp"
#include "tools/input.hpp"

namespace tallyhand::tools {

struct MappingInput {
  std::optional<std::string> path;
  std::optional<std::string> suggestion;
  std::optional<std::size_t> table;
  std::optional<std::size_t> header_row;
  // The mapping id of the taught format the label teaches again: not counted as known.
  std::optional<std::string> taught_again;
};

struct MappingPreviewInput {
  std::optional<std::string> path;
  std::optional<std::string> suggestion;
  imports::MappingChoices choices;
};

struct ImportMappedInput {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> path;
  std::optional<std::string> suggestion;
  imports::MappingChoices choices;
  // The mapping id of the taught format this teaching replaces: forgotten once the file is in.
  std::optional<std::string> taught_again;
};

struct ForgetInput {
  std::string id;
};

ReadResult<imports::MappingChoices> read_mapping_choices(const nlohmann::json& value, std::string_view what);
ReadResult<MappingInput> read_mapping_input(const nlohmann::json& value);
ReadResult<MappingPreviewInput> read_mapping_preview_input(const nlohmann::json& value);
ReadResult<ImportMappedInput> read_import_mapped_input(const nlohmann::json& value);
ReadResult<ForgetInput> read_forget_input(const nlohmann::json& value);

}  // namespace tallyhand::tools
