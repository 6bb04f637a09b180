/*
 * Finds stored blobs through their database rows and pairs the bytes with a file name fit for a
 * download. Each lookup keeps two outcomes apart: an empty optional when there is nothing to hand
 * out, and a store error when reading failed. Statement PDFs are reached through the frozen
 * statement row, attachments through their content hash, and a suggestion by taking the hash from
 * its proposal and then following the attachment path. Names that came with mail are cleaned here,
 * while statement names go through the cleaning shared with the statement run.
 */
#include "imports/stored_files.hpp"

#include <nlohmann/json.hpp>

#include "periods/account_names.hpp"
#include "reports/normalise.hpp"
#include "reports/unicode.hpp"
#include "statement_run/run.hpp"
#include "store/read.hpp"
#include "store/statement.hpp"

namespace tallyhand::imports {
namespace {

using nlohmann::json;

bool is_unsafe_in_name(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return false;
  }
}

using statement_run::safe_file_name;

// Covers the ASCII control characters, DEL (127) and the range 128 to 159 that follows it.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Tabs, line breaks and 0x85 are control characters too, and attachment_name has already turned
// those into "-" when it asks this. There, only the space characters and the line and paragraph
// separators can still match.
bool is_white_space(char32_t c) {
  return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Works on code points, so that a multi-byte character is judged and kept as a whole. For "
// a/b.pdf. " the slash becomes "-", then the trailing space and point go, then the leading space,
// which leaves "a-b.pdf".
std::string attachment_name(std::string_view name, std::string_view hash) {
  std::u32string chars;
  // There is no increment because next_char moves pos past the character it reads.
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = reports::next_char(name, pos);
    chars.push_back(is_control(c) || is_unsafe_in_name(c) ? U'-' : c);
  }
  while (!chars.empty() && (chars.back() == U'.' || chars.back() == U' ')) chars.pop_back();
  // The end is trimmed first, so a name made only of points and spaces is already empty here; the
  // size check then keeps the scan in range.
  std::size_t start = 0;
  while (start < chars.size() && is_white_space(chars[start])) ++start;
  std::string out;
  for (std::size_t i = start; i < chars.size(); ++i) reports::append_utf8(out, chars[i]);
  if (out.empty()) out = std::string(hash.substr(0, 12)) + ".bin";
  return out;
}

// A key that is absent and a value that is not text are treated alike: both give the fallback.
std::string text_or(const json& object, std::string_view key, std::string fallback) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::move(fallback);
}

}  // namespace

std::expected<std::optional<NamedFile>, store::StoreError> statement_pdf_file(store::WorkspaceDb& db,
                                                                              const store::BlobStore& blobs,
                                                                              std::string_view statement_id) {
  auto row = store::read_row(db, "statement", statement_id);
  if (!row) return std::unexpected(std::move(row.error()));
  // A row that is not frozen was never issued (a run whose freeze failed leaves such rows).
  if (!row->has_value() || !(*row)->frozen) return std::optional<NamedFile>();
  // Each shape check from here to the blob id answers with nothing instead of an error, so a
  // statement without a usable PDF looks the same to the caller as one that does not exist.
  const auto group = (*row)->groups.find("statement");
  if (group == (*row)->groups.end() || !group->second.is_object()) return std::optional<NamedFile>();
  const json& statement = group->second;
  const auto pdf_blob = statement.find("pdf_blob");
  if (pdf_blob == statement.end() || !pdf_blob->is_string()) return std::optional<NamedFile>();
  const auto blob_id = store::parse_blob_id(pdf_blob->get_ref<const std::string&>());
  if (!blob_id) return std::optional<NamedFile>();

  // A failed account lookup is an error, not a nameless file. A statement without an account text
  // asks with an empty id.
  auto account = periods::account_name(db, text_or(statement, "account", ""));
  if (!account) return std::unexpected(std::move(account.error()));
  std::uint64_t version = 1;
  // A negative, fractional or textual version fails this test and leaves 1. Versions 0 and 1 add
  // no suffix, while 2 turns the number "17" into "17 v2".
  if (const auto stored = statement.find("version"); stored != statement.end() && stored->is_number_unsigned()) {
    version = stored->get<std::uint64_t>();
  }
  std::string numbered = text_or(statement, "number", std::string(statement_id));
  if (version >= 2) numbered += " v" + std::to_string(version);

  auto bytes = store::read_blob(blobs, *blob_id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<NamedFile>(NamedFile{safe_file_name(numbered + " " + *account + ".pdf"), std::move(*bytes)});
}

std::expected<std::optional<NamedFile>, store::StoreError> attachment_blob(store::WorkspaceDb& db,
                                                                           const store::BlobStore& blobs,
                                                                           std::string_view hash) {
  auto query = db.prepare("SELECT blob, name FROM local_attachment WHERE hash = ?1 AND blob IS NOT NULL LIMIT 1");
  if (!query) return std::unexpected(std::move(query.error()));
  query->bind_text(1, hash);
  auto found = query->step();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<NamedFile>();
  const auto blob_id = store::parse_blob_id(query->column_text(0));
  if (!blob_id) return std::optional<NamedFile>();
  // The name is copied into a string before the reset, because SQLite's column text is only good
  // while the statement stays on its row. A NULL name gets the same hash-based fallback that
  // attachment_name gives for a name that cleans to nothing.
  const std::string name = query->column_is_null(1) ? std::string(hash.substr(0, 12)) + ".bin"
                                                    : attachment_name(query->column_text(1), hash);
  query->reset();
  auto bytes = store::read_blob(blobs, *blob_id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<NamedFile>(NamedFile{name, std::move(*bytes)});
}

std::expected<std::optional<MailOrigin>, store::StoreError> attachment_origin(store::WorkspaceDb& db,
                                                                             std::string_view hash) {
  // The inner join drops an attachment whose message row is gone, so that case ends as nothing
  // found. Without an ORDER BY, SQLite chooses which message is returned when several match.
  auto query = db.prepare(
      "SELECT m.sender, m.subject, m.message_id FROM local_attachment a JOIN local_message m ON m.raw_hash = a.raw_hash"
      " WHERE a.hash = ?1 AND a.blob IS NOT NULL LIMIT 1");
  if (!query) return std::unexpected(std::move(query.error()));
  query->bind_text(1, hash);
  auto found = query->step();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<MailOrigin>();
  // A NULL column becomes an absent value, while a stored empty text stays an empty text. The
  // indexes 0, 1 and 2 must keep matching both the SELECT list and the member order of MailOrigin.
  const auto text = [&](int column) {
    return query->column_is_null(column) ? std::optional<std::string>() : std::string(query->column_text(column));
  };
  return std::optional<MailOrigin>(MailOrigin{text(0), text(1), text(2)});
}

// The query does not remove duplicates, so a hash kept in several rows appears once for each of
// them.
std::expected<std::vector<std::string>, store::StoreError> kept_attachment_hashes(store::WorkspaceDb& db) {
  auto query = db.prepare("SELECT hash FROM local_attachment WHERE blob IS NOT NULL");
  if (!query) return std::unexpected(std::move(query.error()));
  std::vector<std::string> hashes;
  for (;;) {
    auto next = query->step();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) break;
    hashes.emplace_back(query->column_text(0));
  }
  return hashes;
}

std::expected<std::optional<SuggestedFile>, store::StoreError> suggestion_file(store::WorkspaceDb& db,
                                                                              const store::BlobStore& blobs,
                                                                              std::string_view suggestion_id) {
  auto row = store::read_row(db, "suggestion", suggestion_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<SuggestedFile>();
  std::string document;
  // A missing group, a missing member and a value that is not text all leave the document empty.
  // The lookup below still runs with it.
  if (const auto proposal = (*row)->groups.find("proposal"); proposal != (*row)->groups.end()) {
    const auto member = proposal->second.find("document");
    if (member != proposal->second.end() && member->is_string()) document = member->get<std::string>();
  }
  auto file = attachment_blob(db, blobs, document);
  if (!file) return std::unexpected(std::move(file.error()));
  if (!*file) return std::optional<SuggestedFile>();
  // The report id depends on the document hash alone, so two suggestions for the same document
  // yield the same id.
  return std::optional<SuggestedFile>(SuggestedFile{"report-" + document.substr(0, 16), std::move(**file)});
}

}  // namespace tallyhand::imports
