// Full-text search over the documents and mail messages this computer has read, in the FTS5
// table local_search (tokenizer "unicode61 remove_diacritics 2": matching ignores case and
// accents). The document intake and the mailbox worker index texts; the search operation queries
// them. An entry is identified by (kind, ref): kind "document" with the file's hash, or kind
// "message" with the message's hash.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::store {

// One result of a search.
struct SearchHit {
  std::string kind;
  std::string ref;
  std::string title;
  // Up to 18 tokens of the body around the matches, the matched words between "[" and "]", left
  // out text shown as " … ".
  std::string snippet;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// Replaces the entry of (kind, ref): indexing the same pair again leaves exactly one entry, the
// newest. Two statements on the caller's connection, inside the caller's transaction if any.
std::expected<void, StoreError> index_for_search(WorkspaceDb& db, std::string_view kind, std::string_view ref,
                                                 std::string_view title, std::string_view body);

// At most `limit` entries that hold every term of the query as the beginning of a word, best
// match first (BM25, a title match weighing four times a body match). A query without any term
// gives an empty list and runs no SQL. Any failure, also a column of the wrong type in one of the
// hits, is a Database error for the whole call.
std::expected<std::vector<SearchHit>, StoreError> search_workspace(WorkspaceDb& db, std::string_view query,
                                                                   std::uint32_t limit);

// The query's terms in order: the maximal runs of Unicode letters and digits (bytes that are not
// UTF-8 separate terms like any other non-alphanumeric character).
std::vector<std::string_view> search_terms(std::string_view query);

// The FTS5 match expression of the terms: each one as a quoted prefix query ("term"*), joined by
// single spaces, so all are required. Since terms hold only letters and digits, nothing of the
// user's text can act as an FTS5 operator or quote. Empty for no terms.
std::string search_match_expression(const std::vector<std::string_view>& terms);

}  // namespace tallyhand::store
