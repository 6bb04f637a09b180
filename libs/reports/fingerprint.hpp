// The fingerprint of an imported report file, and the check that finds the earlier reports a
// new file duplicates.
//
// A fingerprint says who sent the file, the BLAKE3 digest of its bytes, the span of sale months
// its lines cover, its currencies and whether it is a supplementary report. It is kept as the
// "fingerprint" member of the report row's "import" group:
//
//   {"distributor": "Disques Azur", "file_hash": "<64 lower-case hex>",
//    "first_month": {"year": 2026, "month": 1}, "last_month": {"year": 2026, "month": 3},
//    "currencies": ["EUR"], "supplementary": false}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "reports/lines.hpp"

namespace tallyhand::reports {

// What identifies one imported report file. Fields in their stored order.
struct StoredFingerprint {
  std::string distributor;
  std::string file_hash;  // 64 lower-case hex digits of the file's BLAKE3 digest
  base::YearMonthParts first_month;
  base::YearMonthParts last_month;
  std::vector<std::string> currencies;  // currency codes, ascending, each once
  bool supplementary = false;

  friend bool operator==(const StoredFingerprint&, const StoredFingerprint&) = default;
};

// The fingerprint of a report read from `file` (its bytes exactly as read): the report's
// distributor, the plain BLAKE3 digest of the bytes, the smallest and largest sale month of its
// lines, the currencies of its per-currency sums in their (ascending) order and its
// supplementary flag. Nothing for a report without lines. Pure.
std::optional<StoredFingerprint> fingerprint_report(const ParsedReport& report, std::span<const std::uint8_t> file);

// The same fingerprint from the file's hash (64 lower-case hex digits) and the sale months of
// the lines, for a report read as it streams, whose lines and bytes were not kept.
StoredFingerprint fingerprint_with(const ParsedReport& report, std::string file_hash, base::YearMonthParts first_month,
                                   base::YearMonthParts last_month);

// How an earlier report duplicates a new one.
enum class DuplicateKind : std::uint8_t {
  same_file,    // the same bytes
  same_period,  // another file of the same distributor for months it already reported
};

struct DuplicateFinding {
  std::size_t position = 0;  // of the earlier fingerprint in the list given
  DuplicateKind kind = DuplicateKind::same_file;

  friend bool operator==(const DuplicateFinding&, const DuplicateFinding&) = default;
};

// At most one finding per earlier fingerprint, in the order of `earlier`. Same file when the
// file hashes are equal byte for byte (nothing else compared); otherwise same period when the
// distributors are equal ignoring the case of ASCII letters only, the supplementary flags are
// equal, both currency lists are non-empty and share a code, and the month spans overlap (ends
// included). Pure.
std::vector<DuplicateFinding> find_duplicate_fingerprints(std::span<const StoredFingerprint> earlier,
                                                          const StoredFingerprint& fresh);

// The fingerprint held in the "fingerprint" member of a report row's "import" group, or nothing:
// when the group is not an object, has no such member, or the member does not read. The
// fingerprint is an object whose six members are found by exact key (others are skipped), or an
// array of the six values in member order; "distributor" and "file_hash" are strings, the months
// read as `terms::read_year_month` reads them, "currencies" is an array of currency codes
// (possibly empty) and "supplementary" a boolean. Never fails and gives no reason.
std::optional<StoredFingerprint> read_stored_fingerprint(const nlohmann::json& import_group);

// The stored object form of a fingerprint (the six members; months as {"year", "month"}).
nlohmann::json fingerprint_to_json(const StoredFingerprint& fingerprint);

}  // namespace tallyhand::reports
