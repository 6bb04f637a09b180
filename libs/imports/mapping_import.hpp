// Teaching a report format and importing the file with it, in one write: the label's choices
// become a template, the template is stored as an approved mapping of the label ("mapping.add",
// then "mapping.approve", each a commit of its own), and the file is imported with it like any
// other report. A template that fails its checks is never stored; nothing is committed before
// the file has been read with the new template.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "imports/mapping.hpp"
#include "imports/report_import.hpp"
#include "imports/report_refusal.hpp"
#include "periods/error.hpp"
#include "reports/recognise.hpp"
#include "reports/template.hpp"

namespace tallyhand::imports {

// The teaching of one file.
struct MappedImportRequest {
  std::string report_id;
  std::string report_name;
  std::span<const std::uint8_t> file;
  MappingChoices choices;
  std::span<const reports::Template> builtins;
  std::string author;
  std::uint64_t now_ms = 0;
  // The suggestion the file came from: it is settled as accepted with the report.
  std::optional<std::string> suggestion;
  // The taught format (its mapping id) the label teaches again: it does not count as knowing
  // the file, and it is forgotten in the report's import transaction.
  std::optional<std::string> taught_again;
};

// What a taught import stored.
struct MappedImport {
  std::string mapping_id;
  std::string template_label;  // the new template's id, "@v", its version
  ImportOutcome outcome;
};

// A known format already reads the table, or the file is read by another one than the new.
struct AlreadyKnown {
  friend bool operator==(const AlreadyKnown&, const AlreadyKnown&) = default;
};

// Why a taught import stopped: a mapping code, an already known format, a report import
// refusal, or a failure of the file or the workspace.
using MappedImportError = std::variant<reports::MappingError, AlreadyKnown, ImportRefusal, periods::PeriodsError>;

// Reads the chosen table, refuses a table a known format reads, prepares the answers, builds
// the template ("label-made"), names it from its text ("label-<slug>-<10 hex>"), checks it on
// the table, reads the file with the known formats and the new one last (another format reading
// it is already known), stores the mapping "mapping-<16 hex>" (a frozen row of the same content
// is reused, nothing committed), then imports the report, with the decision on the suggestion it
// came from (when there is one) in the same transaction ("suggestion.decide").
std::expected<MappedImport, MappedImportError> import_with_mapping(const ImportWorkspace& workspace,
                                                                   const MappedImportRequest& request);

}  // namespace tallyhand::imports
