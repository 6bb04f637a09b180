/*
 * Holds a table of constants and answers lookups by name over it. Small arrays of group names come
 * first; each entry of kRegistry then ties a table name to views of its group arrays and to a
 * TableKind. A caller gets a TableSpec through find_table or by walking table_registry, then asks
 * that spec about a single group. Everything is constexpr data in static storage, so no
 * initialisation has to run before the first call and the returned pointers and views stay valid
 * for the whole program.
 */
#include "store/registry.hpp"

#include <algorithm>
#include <array>

namespace tallyhand::store {
namespace {

// The specs below store spans over these arrays, not copies, so the arrays must stay at namespace
// scope. Their elements are not in byte order ("identity" precedes "connection" for mailbox),
// which rules out a binary search.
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
// Must stay a subset of kDocumentGroups. The one group left out, "filing", is therefore not
// derived-only.
constexpr std::string_view kDocumentDerived[] = {"file", "reading", "classification"};
constexpr std::string_view kEvidenceMessageGroups[] = {"envelope", "sharing"};
constexpr std::string_view kEvidenceMessageDerived[] = {"envelope"};
constexpr std::string_view kSuggestionGroups[] = {"proposal", "decision"};
// Leaves "decision" out, so a suggestion has one derived-only group and one that is not.
constexpr std::string_view kSuggestionDerived[] = {"proposal"};

// Adding a table means raising the 32 as well: an extra entry does not compile, but a missing one
// leaves a last spec with an empty name. The kind cannot be told from the position, since three
// entity tables follow the record tables.
constexpr std::array<TableSpec, 32> kRegistry = {{
    {"setting", kSettingGroups, {}, TableKind::entity},
    {"member", kMemberGroups, {}, TableKind::entity},
    {"mailbox", kMailboxGroups, {}, TableKind::entity},
    {"person", kPersonGroups, {}, TableKind::entity},
    {"artist", kArtistGroups, {}, TableKind::entity},
    {"payee", kPayeeGroups, {}, TableKind::entity},
    {"release", kReleaseGroups, {}, TableKind::entity},
    {"track", kTrackGroups, {}, TableKind::entity},
    {"release_track", kReleaseTrackGroups, {}, TableKind::entity},
    {"track_alias", kTrackAliasGroups, {}, TableKind::entity},
    {"contract", kContractGroups, {}, TableKind::entity},
    {"key_date", kKeyDateGroups, {}, TableKind::entity},
    {"account", kAccountGroups, {}, TableKind::entity},
    {"pot", kPotGroups, {}, TableKind::entity},
    {"deal", kDealGroups, {}, TableKind::entity},
    {"distributor", kDistributorGroups, {}, TableKind::entity},
    {"request", kRequestGroups, {}, TableKind::entity},
    {"portal", kPortalGroups, {}, TableKind::entity},
    {"deal_version", kDealVersionGroups, {}, TableKind::record},
    {"ledger_entry", kLedgerEntryGroups, {}, TableKind::record},
    {"income_entry", kIncomeEntryGroups, {}, TableKind::record},
    {"mapping", kMappingGroups, {}, TableKind::record},
    {"fx_rate", kFxRateGroups, {}, TableKind::record},
    {"report", kReportGroups, {}, TableKind::record},
    {"statement_run", kStatementRunGroups, {}, TableKind::record},
    {"statement", kStatementGroups, {}, TableKind::record},
    {"reconciliation", kReconciliationGroups, {}, TableKind::record},
    {"correction", kCorrectionGroups, {}, TableKind::record},
    {"lifecycle_event", {}, {}, TableKind::events},
    {"document", kDocumentGroups, kDocumentDerived, TableKind::entity},
    {"evidence_message", kEvidenceMessageGroups, kEvidenceMessageDerived, TableKind::entity},
    {"suggestion", kSuggestionGroups, kSuggestionDerived, TableKind::entity},
}};

}  // namespace

// Compares whole names byte for byte. A table without groups, such as lifecycle_event, answers
// false for every name.
bool TableSpec::has_group(std::string_view group) const noexcept {
  return std::ranges::find(groups, group) != groups.end();
}

// Looks only in the derived list, so false can mean either an ordinary group or one the table does
// not have; has_group tells the two apart.
bool TableSpec::is_derived_only(std::string_view group) const noexcept {
  return std::ranges::find(derived_only_groups, group) != derived_only_groups.end();
}

std::span<const TableSpec> table_registry() noexcept { return kRegistry; }

// Searches by the name member of each spec. The pointer leads into kRegistry itself, so the caller
// must not free it, and has to test it for null before use.
const TableSpec* find_table(std::string_view name) noexcept {
  const auto found = std::ranges::find(kRegistry, name, &TableSpec::name);
  return found == kRegistry.end() ? nullptr : &*found;
}

}  // namespace tallyhand::store
