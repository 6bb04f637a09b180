#include "reports/fingerprint.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "terms/dates.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::reports {
namespace {

using json = nlohmann::json;

constexpr std::array<const char*, 6> kMembers{"distributor", "file_hash",  "first_month",
                                              "last_month",  "currencies", "supplementary"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool share_a_currency(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::ranges::any_of(a, [&](const std::string& code) { return std::ranges::find(b, code) != b.end(); });
}

bool spans_overlap(const StoredFingerprint& a, const StoredFingerprint& b) {
  return !(a.first_month > b.last_month) && !(b.first_month > a.last_month);
}

bool same_period(const StoredFingerprint& earlier, const StoredFingerprint& fresh) {
  return equal_ignoring_ascii_case(earlier.distributor, fresh.distributor) &&
         earlier.supplementary == fresh.supplementary && !earlier.currencies.empty() && !fresh.currencies.empty() &&
         share_a_currency(earlier.currencies, fresh.currencies) && spans_overlap(earlier, fresh);
}

// The six members in member order, from the object form (by exact key) or the array form.
std::optional<std::array<const json*, 6>> members_of(const json& value) {
  std::array<const json*, 6> members{};
  if (value.is_array()) {
    if (value.size() != members.size()) return std::nullopt;
    for (std::size_t i = 0; i < members.size(); ++i) members[i] = &value[i];
    return members;
  }
  if (!value.is_object()) return std::nullopt;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto found = value.find(kMembers[i]);
    if (found == value.end()) return std::nullopt;
    members[i] = &*found;
  }
  return members;
}

std::optional<std::vector<std::string>> currency_list(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> codes;
  codes.reserve(value.size());
  for (const json& element : value) {
    const auto code = terms::read_currency_code(element);
    if (!code) return std::nullopt;
    codes.emplace_back(code->text());
  }
  return codes;
}

}  // namespace

std::optional<StoredFingerprint> fingerprint_report(const ParsedReport& report, std::span<const std::uint8_t> file) {
  if (report.lines.empty()) return std::nullopt;
  base::YearMonthParts first = report.lines.front().sale_month;
  base::YearMonthParts last = first;
  for (const Line& line : report.lines) {
    first = std::min(first, line.sale_month);
    last = std::max(last, line.sale_month);
  }
  return fingerprint_with(report, base::blake3_hex(file), first, last);
}

StoredFingerprint fingerprint_with(const ParsedReport& report, std::string file_hash, base::YearMonthParts first_month,
                                   base::YearMonthParts last_month) {
  StoredFingerprint fingerprint;
  fingerprint.distributor = report.distributor;
  fingerprint.file_hash = std::move(file_hash);
  fingerprint.first_month = first_month;
  fingerprint.last_month = last_month;
  for (const auto& [currency, net] : report.net_by_currency) fingerprint.currencies.push_back(currency);
  fingerprint.supplementary = report.supplementary;
  return fingerprint;
}

std::vector<DuplicateFinding> find_duplicate_fingerprints(std::span<const StoredFingerprint> earlier,
                                                          const StoredFingerprint& fresh) {
  std::vector<DuplicateFinding> findings;
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    if (earlier[i].file_hash == fresh.file_hash) {
      findings.push_back({i, DuplicateKind::same_file});
    } else if (same_period(earlier[i], fresh)) {
      findings.push_back({i, DuplicateKind::same_period});
    }
  }
  return findings;
}

std::optional<StoredFingerprint> read_stored_fingerprint(const json& import_group) {
  if (!import_group.is_object()) return std::nullopt;
  const auto held = import_group.find("fingerprint");
  if (held == import_group.end()) return std::nullopt;
  const auto members = members_of(*held);
  if (!members) return std::nullopt;
  const auto& [distributor, file_hash, first_month, last_month, currencies, supplementary] = *members;
  if (!distributor->is_string() || !file_hash->is_string() || !supplementary->is_boolean()) return std::nullopt;
  const auto first = terms::read_year_month(*first_month);
  const auto last = terms::read_year_month(*last_month);
  auto codes = currency_list(*currencies);
  if (!first || !last || !codes) return std::nullopt;
  return StoredFingerprint{distributor->get<std::string>(), file_hash->get<std::string>(), *first, *last,
                           std::move(*codes), supplementary->get<bool>()};
}

json fingerprint_to_json(const StoredFingerprint& fingerprint) {
  json currencies = json::array();
  for (const std::string& code : fingerprint.currencies) currencies.push_back(code);
  return json{{"distributor", fingerprint.distributor},
              {"file_hash", fingerprint.file_hash},
              {"first_month", fingerprint.first_month.to_json()},
              {"last_month", fingerprint.last_month.to_json()},
              {"currencies", std::move(currencies)},
              {"supplementary", fingerprint.supplementary}};
}

}  // namespace tallyhand::reports
