/*
 * Finds the accepted contract-terms suggestions that name an account's artist and pulls out the
 * quoted values behind them. contract_sentences reads the suggestion rows one at a time, filters
 * them by kind, decision and party name, and lets collect_quotes walk the terms of those that
 * remain. sentences_text then turns one suggestion's quotes into readable text. The small helpers
 * answer null or false for a missing or mistyped member, so an oddly shaped suggestion is skipped
 * instead of raising an error.
 */
#include "imports/contract_sentences.hpp"

#include <nlohmann/json.hpp>

#include "reports/name_normal_form.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using nlohmann::json;

// Null stands for both "not an object" and "no such key". The pointer leads into `value`, so it
// must not outlive it.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

bool is_text(const json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

const json* group_of(const store::RowView& row, const std::string& name) {
  const auto found = row.groups.find(name);
  return found == row.groups.end() ? nullptr : &found->second;
}

// An object without a "value" text gives no name: it falls through to the text check, which it
// fails as well.
std::optional<std::string> party_name(const json& party) {
  const json* name = member(party, "name");
  if (name == nullptr) return std::nullopt;
  if (name->is_object()) {
    const json* value = member(*name, "value");
    if (value != nullptr && value->is_string()) return value->get<std::string>();
  }
  if (name->is_string()) return name->get<std::string>();
  return std::nullopt;
}

// `wanted` must already be in normal form, since only the party's side is normalised here. Null
// terms name nobody.
bool names_party(const json* terms, const std::string& wanted) {
  const json* parties = terms == nullptr ? nullptr : member(*terms, "parties");
  if (parties == nullptr || !parties->is_array()) return false;
  for (const json& party : *parties) {
    if (!party.is_object()) continue;
    const auto name = party_name(party);
    if (name && reports::normalise_name(*name) == wanted) return true;
  }
  return false;
}

// The replace handler puts a substitute character where a text holds invalid UTF-8; dump's default
// would throw there.
std::string value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// For {"rates": [{"rate": {"value": 15, "quote": "q"}}]} the path grows from "rates" to "rates[0]"
// to "rates[0].rate", and one entry is added with the value "15". An object whose "quote" is no
// text, or that lacks "value", is walked like any other.
void collect_quotes(const json& value, const std::string& path, std::vector<QuotedValue>& out) {
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) collect_quotes(value[i], path + "[" + std::to_string(i) + "]", out);
    return;
  }
  if (!value.is_object()) return;
  const json* quote = member(value, "quote");
  const json* quoted = member(value, "value");
  if (quote != nullptr && quote->is_string() && quoted != nullptr) {
    out.push_back({path, value_text(*quoted), quote->get<std::string>()});
    return;
  }
  // nlohmann's objects iterate in ascending key order.
  for (const auto& [key, item] : value.items()) collect_quotes(item, path.empty() ? key : path + "." + key, out);
}

std::expected<std::vector<ContractQuotes>, store::StoreError> contract_sentences(store::WorkspaceDb& db,
                                                                                 std::string_view account_name) {
  const std::string wanted = reports::normalise_name(account_name);
  auto ids = store::list_row_ids(db, "suggestion");
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<ContractQuotes> found;
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "suggestion", id);
    if (!row) return std::unexpected(std::move(row.error()));
    // A listed id whose row reads back as absent is skipped, not treated as an error.
    if (!row->has_value()) continue;
    const json* proposal = group_of(**row, "proposal");
    if (proposal == nullptr || !is_text(member(*proposal, "kind"), "contract_terms")) continue;
    const json* decision = group_of(**row, "decision");
    const bool accepted = decision != nullptr && is_text(member(*decision, "status"), "accepted");
    const json* payload = member(*proposal, "payload");
    const json* terms = payload == nullptr ? nullptr : member(*payload, "terms");
    if (!accepted || !names_party(terms, wanted)) continue;
    const json* document = member(*proposal, "document");
    if (document == nullptr || !document->is_string()) continue;
    ContractQuotes quotes{document->get<std::string>(), {}};
    // `terms` cannot be null here, because names_party has refused null. The quotes are copied
    // out, as the row they come from ends with this pass of the loop.
    collect_quotes(*terms, "", quotes.quotes);
    found.push_back(std::move(quotes));
  }
  return found;
}

std::string sentences_text(const std::vector<QuotedValue>& quotes) {
  std::string text;
  for (const QuotedValue& quoted : quotes) {
    text.append(quoted.path).append(": ").append(quoted.value).append("\n    \u201C");
    text.append(quoted.quote).append("\u201D\n\n");
  }
  return text;
}

}  // namespace tallyhand::imports
