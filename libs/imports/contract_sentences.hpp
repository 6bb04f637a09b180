// The sentences that accepted contract terms were read from: for an account's artist, every
// accepted contract-terms suggestion that names the artist among its parties, with each value
// read from the contract and the sentence it was quoted from. Reads suggestion rows only.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::imports {

// A value of the terms that carries its quote.
struct QuotedValue {
  std::string path;   // "advance", "rates[1].rate", "[0]"
  std::string value;  // the "value" text, or its compact JSON when it is no text
  std::string quote;

  friend bool operator==(const QuotedValue&, const QuotedValue&) = default;
};

// The quoted values of one accepted suggestion, and the received document they come from.
struct ContractQuotes {
  std::string document;  // the proposal's "document": the content hash of the document
  std::vector<QuotedValue> quotes;

  friend bool operator==(const ContractQuotes&, const ContractQuotes&) = default;
};

// The accepted ("decision"."status" exactly "accepted") suggestions of kind "contract_terms"
// with a "document" text, in suggestion id order, one of whose parties has the account name's
// normal form (reports::normalise_name); a party's name is its "name" text, or the "value" text
// of a "name" object. Members of other types are passed over; only the store fails.
std::expected<std::vector<ContractQuotes>, store::StoreError> contract_sentences(store::WorkspaceDb& db,
                                                                                 std::string_view account_name);

// Appends every quoted value inside `value` (an object with a "quote" text and a "value"
// member; not looked into further) to `out`: array items add "[i]" to the path, object members
// ".key" (the key alone at the top), in ascending key order.
void collect_quotes(const nlohmann::json& value, const std::string& path, std::vector<QuotedValue>& out);

// Each quoted value as `path: value`, a line feed, four spaces, the quote between “ and ”, and
// two line feeds.
std::string sentences_text(const std::vector<QuotedValue>& quotes);

}  // namespace tallyhand::imports
