/*
 * Folds report lines into totals, writes and reads those totals as blob text, and finds the totals
 * of a stored report. A line with an ISRC gets a binary key, and an index leads from that key to
 * the place of its total, where quantity and net are added up. A line without an ISRC is appended
 * whole. Lines and counts are parallel lists that must grow together, and a blob where their
 * lengths differ is refused. Loading tries the kept blob first and falls back to folding the
 * report's lines.
 */
#include "lines/line_totals.hpp"

#include <nlohmann/json.hpp>

#include "lines/compact_lines.hpp"
#include "reports/line_text.hpp"

namespace tallyhand::lines {
namespace {

// The mark includes its newline, so the counts begin directly after it.
constexpr std::string_view kMark = "line-totals/1\n";

// Appends a text or its absence so that no two different field lists give one key.
void append_field(std::string& key, const reports::OptionalText& text) {
  if (!text) {
    key += '\0';
    return;
  }
  // The length goes before the text: without it, title "AB" with artist "C" would give the same
  // bytes as "A" with "BC". An empty text is a 1 byte and a zero length, which keeps it apart from
  // an absent one, a lone 0 byte.
  const std::string_view view = text->view();
  const auto size = static_cast<std::uint32_t>(view.size());
  key += '\1';
  key.append(reinterpret_cast<const char*>(&size), sizeof size);
  key += view;
}

// What a total of ISRC lines keeps of its first line: its identity and the month and currency
// its amounts are in.
reports::Line identity_of(const reports::Line& line) {
  // Members not copied below keep their defaults, since lines that share one total may differ in
  // them.
  reports::Line total;
  total.row_no = line.row_no;
  total.sale_month = line.sale_month;
  total.isrc = line.isrc;
  total.upc = line.upc;
  total.track_title = line.track_title;
  total.track_artist = line.track_artist;
  total.currency = line.currency;
  total.quantity = line.quantity;
  total.net = line.net;
  return total;
}

}  // namespace

// Returns false so that `add` can end with it. `failed_` is not reset afterwards, so later calls
// to `add` are refused too.
bool LineTotalsFolder::give_up() {
  failed_ = true;
  std::unordered_map<std::string, std::size_t>().swap(index_);
  totals_ = LineTotals{};
  return false;
}

bool LineTotalsFolder::add(const reports::Line& line) {
  if (failed_) return false;
  if (!line.isrc) {
    if (totals_.lines.size() >= most_) return give_up();
    totals_.lines.push_back(line);
    totals_.rows.push_back(1);
    return true;
  }
  key_.clear();
  append_field(key_, line.isrc);
  append_field(key_, line.upc);
  append_field(key_, line.track_title);
  append_field(key_, line.track_artist);
  // The currency needs no length: month and year take a fixed number of bytes at the end, so what
  // lies between them and the last text is the currency.
  key_ += line.currency.view();
  key_ += static_cast<char>(line.sale_month.month);
  key_.append(reinterpret_cast<const char*>(&line.sale_month.year), sizeof line.sale_month.year);
  // The stored place is that of the total pushed just below. If the limit stops that push,
  // `give_up` drops the index along with the entry made here. A line that joins an existing total
  // passes even at the limit.
  const auto [place, fresh] = index_.try_emplace(key_, totals_.lines.size());
  if (fresh) {
    if (totals_.lines.size() >= most_) return give_up();
    totals_.lines.push_back(identity_of(line));
    totals_.rows.push_back(1);
    return true;
  }
  reports::Line& total = totals_.lines[place->second];
  // Two lines of one key with quantities 2 and 3 leave one total with quantity 5 and a count of 2.
  auto quantity = total.quantity.add(line.quantity);
  auto net = total.net.add(line.net);
  if (!quantity || !net) return give_up();
  total.quantity = *quantity;
  total.net = *net;
  ++totals_.rows[place->second];
  return true;
}

LineTotals LineTotalsFolder::take() {
  // The index holds places in the list being handed over, so it must be emptied with it.
  index_.clear();
  return std::exchange(totals_, LineTotals{});
}

std::optional<LineTotals> fold_line_totals(std::span<const reports::Line> lines) {
  LineTotalsFolder folder;
  for (const reports::Line& line : lines) {
    if (!folder.add(line)) return std::nullopt;
  }
  return folder.take();
}

std::expected<std::string, LinesBlobError> write_line_totals(const LineTotals& totals) {
  auto lines = write_compact_lines(totals.lines);
  if (!lines) return std::unexpected(std::move(lines.error()));
  std::string text(kMark);
  // The dump holds no line break, so the first newline after the mark ends the counts, whatever
  // bytes the lines hold.
  text += nlohmann::json(totals.rows).dump();
  text += '\n';
  text.append(lines->begin(), lines->end());
  return text;
}

std::expected<LineTotals, LinesBlobError> read_line_totals(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text.starts_with(kMark)) return std::unexpected(LinesBlobError("the line totals have no mark"));
  const std::string_view rest = text.substr(kMark.size());
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos) return std::unexpected(LinesBlobError("the line totals have no counts"));
  // With exceptions off, malformed text gives a discarded value, which the array check below
  // refuses.
  const nlohmann::json counts = nlohmann::json::parse(rest.substr(0, end), nullptr, false);
  if (!counts.is_array()) return std::unexpected(LinesBlobError("the line totals' counts are not an array"));
  LineTotals totals;
  totals.rows.reserve(counts.size());
  for (const nlohmann::json& count : counts) {
    // Refuses 0, -1 and 1.0 alike: the parser stores the last two as a signed integer and a
    // floating-point number.
    if (!count.is_number_unsigned() || count.get<std::uint64_t>() == 0) {
      return std::unexpected(LinesBlobError("a line total's count is not an integer from 1"));
    }
    totals.rows.push_back(count.get<std::uint64_t>());
  }
  auto lines = read_line(rest.substr(end + 1));
  if (!lines) return std::unexpected(std::move(lines.error()));
  if (lines->size() != totals.rows.size()) {
    return std::unexpected(LinesBlobError("the line totals' counts and lines differ in number"));
  }
  totals.lines = std::move(*lines);
  return totals;
}

std::optional<std::string> line_totals_blob_id(const nlohmann::json& import_group) {
  if (!import_group.is_object()) return std::nullopt;
  const auto member = import_group.find("line_totals_blob");
  // The type is checked first because `get_ref` throws on a value that is not a string.
  if (member == import_group.end() || !member->is_string()) return std::nullopt;
  return store::parse_blob_id(member->get_ref<const std::string&>());
}

std::expected<LineTotals, StoredLinesError> load_line_totals(const store::BlobStore& blobs,
                                                             const nlohmann::json& import_group) {
  // Kept totals that are missing (not yet arrived from another computer) or do not read only
  // cost the time of folding the lines.
  if (const auto id = line_totals_blob_id(import_group)) {
    if (auto bytes = store::read_blob(blobs, *id)) {
      if (auto totals = read_line_totals(*bytes)) return std::move(*totals);
    }
  }
  auto lines = load_shared_import_lines(blobs, import_group);
  if (!lines) return std::unexpected(std::move(lines.error()));
  auto totals = fold_line_totals(**lines);
  if (!totals) return std::unexpected(StoredLinesError::unreadable(LinesBlobError("a sum of the lines overflows")));
  return std::move(*totals);
}

}  // namespace tallyhand::lines
