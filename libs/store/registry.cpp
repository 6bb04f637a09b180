#include "store/registry.hpp"

#include <algorithm>
#include <array>

namespace tallyhand::store {
namespace {

constexpr std::string_view kSettingGroups[] = {"value"};
constexpr std::string_view kMemberGroups[] = {"identity", "role", "status"};
constexpr std::string_view kMailboxGroups[] = {"identity", "connection", "sharing", "status"};
constexpr std::string_view kPersonGroups[] = {"identity", "note"};
constexpr std::string_view kArtistGroups[] = {"identity", "note"};
constexpr std::string_view kPayeeGroups[] = {"identity", "contact"};
constexpr std::string_view kReleaseGroups[] = {"identity", "dates", "codes"};
constexpr std::string_view kTrackGroups[] = {"identity", "codes"};
constexpr std::string_view kReleaseTrackGroups[] = {"position"};
constexpr std::string_view kTrackAliasGroups[] = {"target"};
constexpr std::string_view kContractGroups[] = {"identity", "dates", "territory", "status"};
constexpr std::string_view kKeyDateGroups[] = {"what", "status"};
constexpr std::string_view kAccountGroups[] = {"identity"};
constexpr std::string_view kPotGroups[] = {"identity"};
constexpr std::string_view kDealGroups[] = {"identity", "scope", "status"};
constexpr std::string_view kDistributorGroups[] = {"identity", "template"};
constexpr std::string_view kRequestGroups[] = {"identity", "assignment", "status", "summary"};
constexpr std::string_view kPortalGroups[] = {"identity", "keys", "status"};
constexpr std::string_view kDealVersionGroups[] = {"terms"};
constexpr std::string_view kLedgerEntryGroups[] = {"entry"};
constexpr std::string_view kIncomeEntryGroups[] = {"entry"};
constexpr std::string_view kMappingGroups[] = {"template"};
constexpr std::string_view kFxRateGroups[] = {"rate"};
constexpr std::string_view kReportGroups[] = {"import"};
constexpr std::string_view kStatementRunGroups[] = {"run"};
constexpr std::string_view kStatementGroups[] = {"statement"};
constexpr std::string_view kReconciliationGroups[] = {"result"};
constexpr std::string_view kCorrectionGroups[] = {"correction"};
constexpr std::string_view kDocumentGroups[] = {"file", "reading", "classification", "filing"};
constexpr std::string_view kDocumentDerived[] = {"file", "reading", "classification"};
constexpr std::string_view kEvidenceMessageGroups[] = {"envelope", "sharing"};
constexpr std::string_view kEvidenceMessageDerived[] = {"envelope"};
constexpr std::string_view kSuggestionGroups[] = {"proposal", "decision"};
constexpr std::string_view kSuggestionDerived[] = {"proposal"};

constexpr std::array<TableSpec, 32> kRegistry = {{
    {"setting", kSettingGroups, {}, TableKind::Entity},
    {"member", kMemberGroups, {}, TableKind::Entity},
    {"mailbox", kMailboxGroups, {}, TableKind::Entity},
    {"person", kPersonGroups, {}, TableKind::Entity},
    {"artist", kArtistGroups, {}, TableKind::Entity},
    {"payee", kPayeeGroups, {}, TableKind::Entity},
    {"release", kReleaseGroups, {}, TableKind::Entity},
    {"track", kTrackGroups, {}, TableKind::Entity},
    {"release_track", kReleaseTrackGroups, {}, TableKind::Entity},
    {"track_alias", kTrackAliasGroups, {}, TableKind::Entity},
    {"contract", kContractGroups, {}, TableKind::Entity},
    {"key_date", kKeyDateGroups, {}, TableKind::Entity},
    {"account", kAccountGroups, {}, TableKind::Entity},
    {"pot", kPotGroups, {}, TableKind::Entity},
    {"deal", kDealGroups, {}, TableKind::Entity},
    {"distributor", kDistributorGroups, {}, TableKind::Entity},
    {"request", kRequestGroups, {}, TableKind::Entity},
    {"portal", kPortalGroups, {}, TableKind::Entity},
    {"deal_version", kDealVersionGroups, {}, TableKind::Record},
    {"ledger_entry", kLedgerEntryGroups, {}, TableKind::Record},
    {"income_entry", kIncomeEntryGroups, {}, TableKind::Record},
    {"mapping", kMappingGroups, {}, TableKind::Record},
    {"fx_rate", kFxRateGroups, {}, TableKind::Record},
    {"report", kReportGroups, {}, TableKind::Record},
    {"statement_run", kStatementRunGroups, {}, TableKind::Record},
    {"statement", kStatementGroups, {}, TableKind::Record},
    {"reconciliation", kReconciliationGroups, {}, TableKind::Record},
    {"correction", kCorrectionGroups, {}, TableKind::Record},
    {"lifecycle_event", {}, {}, TableKind::Events},
    {"document", kDocumentGroups, kDocumentDerived, TableKind::Entity},
    {"evidence_message", kEvidenceMessageGroups, kEvidenceMessageDerived, TableKind::Entity},
    {"suggestion", kSuggestionGroups, kSuggestionDerived, TableKind::Entity},
}};

}  // namespace

bool TableSpec::has_group(std::string_view group) const noexcept {
  return std::ranges::find(groups, group) != groups.end();
}

bool TableSpec::is_derived_only(std::string_view group) const noexcept {
  return std::ranges::find(derived_only_groups, group) != derived_only_groups.end();
}

std::span<const TableSpec> table_registry() noexcept { return kRegistry; }

const TableSpec* find_table(std::string_view name) noexcept {
  const auto found = std::ranges::find(kRegistry, name, &TableSpec::name);
  return found == kRegistry.end() ? nullptr : &*found;
}

}  // namespace tallyhand::store
