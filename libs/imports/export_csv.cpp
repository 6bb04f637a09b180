/*
 * Writes report lines and row history as CSV text, loads a report's stored lines and original
 * file, and shapes file names for exports. LinesCsv and write_history_csv both send their records
 * through CsvWriter, which does the separating and quoting. report_export_head and
 * report_export_files apply the same tests to a report row, but the first stops at the names and
 * the import group while the second also reads the blobs. Store failures come back as errors,
 * whereas a report that is absent or has no usable import gives an empty optional.
 */
#include "imports/export_csv.hpp"

#include "imports/report_blobs.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "lines/report_lines.hpp"
#include "store/unicode.hpp"
#include "terms/sale.hpp"

namespace tallyhand::imports {
namespace {

using nlohmann::json;

// Only a comma, a quote or a line break forces quoting; other fields are written as they are.
bool needs_quotes(std::string_view field) { return field.find_first_of(",\"\r\n") != std::string_view::npos; }

// Inside a quoted field each quote is doubled, so 7" mix is written as "7"" mix".
void append_field(std::string& out, std::string_view field) {
  if (!needs_quotes(field)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// Any territory other than home is written as Export.
std::string_view territory_word(terms::Territory territory) {
  return territory == terms::Territory::home ? "Home" : "Export";
}

// With no default label, a compiler that warns about unhandled enumerators points here when a
// channel is added; until it has a case, it is written as Other.
std::string_view channel_word(terms::Channel channel) {
  switch (channel) {
    case terms::Channel::streaming: return "Streaming";
    case terms::Channel::download: return "Download";
    case terms::Channel::physical: return "Physical";
    case terms::Channel::sync: return "Sync";
    case terms::Channel::other: break;
  }
  return "Other";
}

std::string_view usage_word(terms::Usage usage) {
  switch (usage) {
    case terms::Usage::subscription: return "Subscription";
    case terms::Usage::ad_supported: return "AdSupported";
    case terms::Usage::ugc: return "Ugc";
    case terms::Usage::download: return "Download";
    case terms::Usage::physical: return "Physical";
    case terms::Usage::other: break;
  }
  return "Other";
}

// Serves any type that tests as false when unset and dereferences to text. The view borrows that
// text, so the source must outlive it.
template <class Text>
std::string_view text_or_empty(const Text& text) {
  if (!text) return {};
  return std::string_view(*text);
}

// A member of another type is treated like a missing one, so a malformed import group still yields
// a usable name.
std::string text_member_or(const json& object, std::string_view key, std::string fallback) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

// Gives "table:id" pairs parted by single spaces, such as "report:r1 cost:c2", which keeps a
// change to several rows in one CSV field.
std::string rows_field(const std::vector<store::RowRef>& rows) {
  std::string out;
  for (const store::RowRef& row : rows) {
    if (!out.empty()) out.push_back(' ');
    out.append(row.table).append(":").append(row.row_id);
  }
  return out;
}

}  // namespace

// The number of fields is not checked against earlier records, so callers must match their own
// header. The flag marks the first field because text_ already holds earlier records and the first
// field may itself be empty.
void CsvWriter::record(std::span<const std::string_view> fields) {
  bool first = true;
  for (const std::string_view field : fields) {
    if (!first) text_.push_back(',');
    first = false;
    append_field(text_, field);
  }
  text_.push_back('\n');
}

// Lets a caller learn a report's names, and whether it can be exported, without loading its blobs.
std::expected<std::optional<ReportExportHead>, store::StoreError> report_export_head(store::WorkspaceDb& db,
                                                                                     std::string_view report_id) {
  auto row = store::read_row(db, "report", report_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!row->has_value()) return std::optional<ReportExportHead>();
  const auto group = (*row)->groups.find("import");
  if (group == (*row)->groups.end() || !group->second.is_object()) return std::optional<ReportExportHead>();
  if (!lines::lines_blob_ids(group->second)) return std::optional<ReportExportHead>();
  ReportExportHead head;
  head.name = text_member_or(group->second, "name", std::string(report_id));
  head.file_name = text_member_or(group->second, "name", "report");
  // Must stay after the two name lookups, since moving the group out leaves nothing for them to
  // read.
  head.import = std::move(group->second);
  return std::optional<ReportExportHead>(std::move(head));
}

std::expected<std::optional<ReportExport>, store::StoreError> report_export_files(store::WorkspaceDb& db,
                                                                                  const store::BlobStore& blobs,
                                                                                  std::string_view report_id) {
  auto row = store::read_row(db, "report", report_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!row->has_value()) return std::optional<ReportExport>();
  const auto group = (*row)->groups.find("import");
  if (group == (*row)->groups.end() || !group->second.is_object()) return std::optional<ReportExport>();
  const json& import = group->second;
  const auto lines_blobs = lines::lines_blob_ids(import);
  if (!lines_blobs) return std::optional<ReportExport>();

  ReportExport exported;
  // After one blob fails to decode, the later ones are still fetched but no longer decoded. A
  // store error among them is therefore still reported.
  bool readable = true;
  for (const std::string& id : *lines_blobs) {
    auto lines_bytes = store::read_blob(blobs, id);
    if (!lines_bytes) return std::unexpected(std::move(lines_bytes.error()));
    if (readable && !lines::read_lines_into(*lines_bytes, exported.lines)) readable = false;
  }
  // Lines decoded before the failure are dropped, so a caller gets all of the report's lines or
  // none, while the file and names are still filled in.
  if (!readable) exported.lines = {};

  // Pieces are joined in the order the import lists them. Without a list, the file member keeps
  // its initial state.
  if (const auto pieces = file_blob_ids(import)) {
    std::vector<std::uint8_t> file;
    for (const std::string& id : *pieces) {
      auto piece = store::read_blob(blobs, id);
      if (!piece) return std::unexpected(std::move(piece.error()));
      // Taking over the first piece saves a copy. The test also holds after empty pieces, where
      // replacing the buffer loses nothing.
      if (file.empty()) {
        file = std::move(*piece);
      } else {
        file.insert(file.end(), piece->begin(), piece->end());
      }
    }
    exported.file = std::move(file);
  }
  exported.name = text_member_or(import, "name", std::string(report_id));
  exported.file_name = text_member_or(import, "name", "report");
  return std::optional<ReportExport>(std::move(exported));
}

// The header is written at once, so even an export without lines has one. The tie map is kept by
// pointer and must outlive this object.
LinesCsv::LinesCsv(const TieMap* ties) : ties_(ties) {
  // These names must stay in step with the field list in add, which fills them by position.
  std::vector<std::string_view> header{"row",     "sale_month", "isrc",      "track",   "artist",
                                       "release", "store",      "country",   "territory", "channel",
                                       "usage",   "quantity",   "net",       "currency"};
  if (ties_ != nullptr) header.push_back("tied_by");
  csv_.record(header);
}

// Can be called repeatedly to append batches under one header. A null selection takes every line,
// an empty one takes none.
void LinesCsv::add(std::span<const reports::Line> lines, const std::set<std::uint32_t>* selection) {
  for (const reports::Line& line : lines) {
    if (selection != nullptr && !selection->contains(line.row_no)) continue;
    // These texts need names of their own: the field list holds views, and temporaries would be
    // gone before the record is written.
    const std::string row = std::to_string(line.row_no);
    const std::string month = line.sale_month.to_text();
    const std::string quantity = line.quantity.to_string();
    const std::string net = line.net.to_string();
    // The raw store text stands in when the line has no store set.
    const std::string_view store = line.store ? text_or_empty(line.store) : text_or_empty(line.store_raw);
    std::vector<std::string_view> fields{row,
                                         month,
                                         text_or_empty(line.isrc),
                                         text_or_empty(line.track_title),
                                         text_or_empty(line.track_artist),
                                         text_or_empty(line.release_title),
                                         store,
                                         text_or_empty(line.country),
                                         territory_word(line.territory),
                                         channel_word(line.channel),
                                         usage_word(line.usage),
                                         quantity,
                                         net,
                                         std::string_view(line.currency)};
    // The same pointer decided whether the header got "tied_by", so both have equal column counts.
    // A row missing from the map is written as "codes".
    if (ties_ != nullptr) {
      const auto tie = ties_->find(line.row_no);
      fields.push_back(tie == ties_->end() ? std::string_view("codes") : std::string_view(tie->second));
    }
    csv_.record(fields);
  }
}

std::string write_lines_csv(std::span<const reports::Line> lines, const std::set<std::uint32_t>* selection,
                            const TieMap* ties) {
  LinesCsv csv(ties);
  csv.add(lines, selection);
  return csv.take();
}

// The largest possible limit asks for the history without a cut-off. The count returned beside the
// text is the number of operations and leaves out the header record.
std::expected<HistoryCsv, store::StoreError> write_history_csv(store::WorkspaceDb& db,
                                                               const std::optional<store::RowRef>& row) {
  auto ops = store::read_authored_ops(db, row, std::numeric_limits<std::size_t>::max());
  if (!ops) return std::unexpected(std::move(ops.error()));
  CsvWriter csv;
  csv.record({"at", "device", "actor", "act", "rows"});
  for (const store::HistoryEntry& op : *ops) {
    // The time is written as the plain millisecond number, not as a formatted date.
    const std::string at = std::to_string(op.time_ms);
    const std::string device = base::hex_encode(op.device);
    const std::string rows = rows_field(op.rows);
    csv.record({at, device, op.author, op.action, rows});
  }
  return HistoryCsv{csv.take(), ops->size()};
}

// Replaces byte by byte, so the length stays the same and multi-byte UTF-8 characters are
// untouched: "A/B: live?" becomes "A-B- live-". Empty names and names made of dots come back
// unchanged, so callers must deal with those.
std::string clean_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case '\0':
        c = '-';
        break;
      default:
        break;
    }
  }
  return out;
}

// Looks only at what follows the last '/', so a point in a folder name does not count.
// "mix.tar.gz" gives "gz", ".notes" gives nothing because its only point comes first, and "mix."
// gives an empty extension, which is not the same as none.
std::optional<std::string> file_extension(std::string_view name) {
  const auto slash = name.rfind('/');
  const std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto point = component.rfind('.');
  if (point == std::string_view::npos || point == 0) return std::nullopt;
  const std::string_view extension = component.substr(point + 1);
  if (!store::is_utf8(extension)) return std::nullopt;
  return std::string(extension);
}

// The fallback applies only when there is no extension at all; "mix." still gives an empty text.
std::string extension_or_bin(std::string_view name) { return file_extension(name).value_or("bin"); }

// Joins as text because the path operator / would discard the folder for a name starting with '/'.
// A folder that already ends in '/' gets no second one.
std::filesystem::path join_path(const std::filesystem::path& folder, std::string_view name) {
  std::string joined = folder.string();
  if (!joined.ends_with('/')) joined.push_back('/');
  joined.append(name);
  return std::filesystem::path(joined);
}

}  // namespace tallyhand::imports
