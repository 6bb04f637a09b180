/*
 * Keeps the full-text table up to date and answers queries from it. A query is first cut into
 * terms, the terms become one FTS5 match expression, and that expression is bound as a parameter
 * to a ranked SELECT. Indexing is a delete followed by an insert, so a caller that needs both or
 * neither must hold a transaction around the call.
 */
#include "store/search.hpp"

#include <sqlite3.h>

#include "store/unicode.hpp"

namespace tallyhand::store {
namespace {

bool is_text_column(sqlite3_stmt* statement, int column) {
  return sqlite3_column_type(statement, column) == SQLITE_TEXT;
}

}  // namespace

// The terms are views into the query's text, which must outlive them. For example, "rock-n 12"
// gives "rock", "n" and "12".
std::vector<std::string_view> search_terms(std::string_view query) {
  std::vector<std::string_view> terms;
  std::size_t start = 0;
  std::size_t i = 0;
  const auto close_term = [&] {
    if (i > start) terms.push_back(query.substr(start, i - start));
  };
  while (i < query.size()) {
    const auto decoded = decode_utf8(query.substr(i));
    if (decoded && is_unicode_alphanumeric(decoded->code)) {
      i += decoded->length;
      continue;
    }
    close_term();
    // A byte that does not decode is skipped alone, so the loop always moves forward and can pick
    // up again at the next valid character.
    i += decoded ? decoded->length : 1;
    start = i;
  }
  close_term();
  return terms;
}

// The terms "jazz" and "or" become "jazz"* "or"*; the quotes make the second a word to look for.
std::string search_match_expression(const std::vector<std::string_view>& terms) {
  std::string expression;
  for (std::string_view term : terms) {
    if (!expression.empty()) expression += ' ';
    expression += '"';
    expression += term;
    expression += "\"*";
  }
  return expression;
}

std::expected<void, StoreError> index_for_search(WorkspaceDb& db, std::string_view kind, std::string_view ref,
                                                 std::string_view title, std::string_view body) {
  {
    // Without this delete, indexing a pair again would add a second hit, as the table has no
    // unique key.
    auto removal = db.cached("DELETE FROM local_search WHERE kind = ?1 AND ref = ?2");
    if (!removal) return std::unexpected(removal.error());
    (*removal)->bind_text(1, kind).bind_text(2, ref);
    if (auto removed = (*removal)->run(); !removed) return removed;
  }
  auto insertion = db.cached("INSERT INTO local_search (kind, ref, title, body) VALUES (?1, ?2, ?3, ?4)");
  if (!insertion) return std::unexpected(insertion.error());
  (*insertion)->bind_text(1, kind).bind_text(2, ref).bind_text(3, title).bind_text(4, body);
  return (*insertion)->run();
}

std::expected<std::vector<SearchHit>, StoreError> search_workspace(WorkspaceDb& db, std::string_view query,
                                                                   std::uint32_t limit) {
  const auto terms = search_terms(query);
  if (terms.empty()) return std::vector<SearchHit>{};

  // Snippet column 3 is the body, counted from 0. bm25() gives better matches lower numbers, so
  // the plain ascending order puts the best first.
  auto statement = db.cached(
      "SELECT kind, ref, title, snippet(local_search, 3, '[', ']', ' \u2026 ', 18) FROM local_search\n"
      "WHERE local_search MATCH ?1 ORDER BY bm25(local_search, 0.0, 0.0, 4.0, 1.0) LIMIT ?2");
  if (!statement) return std::unexpected(statement.error());
  (*statement)->bind_text(1, search_match_expression(terms)).bind_int(2, limit);

  std::vector<SearchHit> hits;
  sqlite3_stmt* handle = (*statement)->handle();
  for (;;) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // The types are tested before column_text reads the values, because reading a value as text
    // may convert it.
    for (int column = 0; column < 4; ++column) {
      if (!is_text_column(handle, column)) {
        return std::unexpected(StoreError::database("a search column is not text", SQLITE_MISMATCH));
      }
    }
    hits.push_back(SearchHit{std::string((*statement)->column_text(0)), std::string((*statement)->column_text(1)),
                             std::string((*statement)->column_text(2)), std::string((*statement)->column_text(3))});
  }
  return hits;
}

}  // namespace tallyhand::store
