// tallyhand-dev read-table FILE|-: reads a report file (or standard input) as the document
// intake does and prints its tables as one line of JSON:
//   [{"archive_member": text or null, "sheet": text or null, "rows": [[cell, ...], ...]}, ...]
// A reading error prints its display text and exits with status 1. The kind of file comes
// from its bytes, so the file name plays no part.
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "reports/archive_member.hpp"
#include "reports/charset.hpp"
#include "reports/file.hpp"
#include "reports/text_file.hpp"

namespace tallyhand::dev {
namespace {

bool read_all(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::uint8_t chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  const bool ok = std::ferror(in) == 0;
  if (in != stdin) std::fclose(in);
  return ok;
}

using Json = nlohmann::ordered_json;

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string optional_text(const std::optional<std::string>& text) { return json_text(text ? Json(*text) : Json(nullptr)); }

// Whether the JSON writer would write `text` as it is between quotes: valid UTF-8 with no quote,
// backslash or control character.
bool plain_json_text(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\') return false;
    ascii = ascii && byte < 0x80;
  }
  return ascii || reports::is_valid_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The tables written as they are read, a buffer at a time, so that printing a table of hundreds
// of megabytes needs no copy of it: the same bytes as the JSON writer would give the whole list.
class TablesWriter {
 public:
  ~TablesWriter() { flush(); }

  void write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushBytes) flush();
  }

  void text(std::string_view cell) {
    if (plain_json_text(cell)) {
      buffer_.push_back('"');
      buffer_.append(cell);
      buffer_.push_back('"');
    } else {
      buffer_.append(json_text(Json(std::string(cell))));
    }
    if (buffer_.size() >= kFlushBytes) flush();
  }

  void table(const reports::ReportTable& table) {
    start_table(table.archive_member, table.sheet);
    for (std::size_t r = 0; r < table.rows.size(); ++r) row(r, table.rows[r]);
    write("]}");
  }

  void start_table(const std::optional<std::string>& archive_member, const std::optional<std::string>& sheet) {
    write("{\"archive_member\":");
    write(optional_text(archive_member));
    write(",\"sheet\":");
    write(optional_text(sheet));
    write(",\"rows\":[");
  }

  void row(std::size_t index, reports::TableRow row) {
    if (index > 0) write(",");
    write("[");
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) buffer_.push_back(',');
      text(row[c]);
    }
    write("]");
  }

  void flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushBytes = 1 << 20;
  std::string buffer_;
};

// The one table of a text, or of an archive's one text member, printed as it streams: a pass
// that checks every row first (so that a refusal prints its words alone, as when the file is
// read whole), then a pass that prints them. Nothing when the file is to be read whole.
std::optional<int> print_streamed_table(std::span<const std::uint8_t> bytes) {
  const reports::HeldBytes held(bytes);
  std::optional<reports::StreamedMember> member;
  std::optional<reports::TextForm> form;
  if (auto text = reports::text_form_of(held); text && *text) {
    form = **text;
  } else {
    auto found = reports::streamed_archive_member(bytes);
    if (!found) {
      fmt::print("{}\n", found.error().message());
      return 1;
    }
    if (!*found) return std::nullopt;
    member = std::move(**found);
    form = member->form;
  }
  const reports::ByteSource& source = member ? static_cast<const reports::ByteSource&>(member->bytes) : held;
  reports::TextFileRows rows(source, *form);
  if (!rows.choose_delimiter()) {
    fmt::print(stderr, "read-table: {}\n", source.failure());
    return 1;
  }
  std::size_t count = 0;
  auto checked = rows.each_row([&](std::size_t, reports::TableRow) {
    ++count;
    return true;
  });
  if (checked && *checked && count == 0) checked = std::unexpected(reports::ReportError::no_table());
  if (!checked) {
    fmt::print("{}\n", checked.error().message());
    return 1;
  }
  TablesWriter out;
  out.write("[");
  out.start_table(member ? std::optional(member->name) : std::nullopt, std::nullopt);
  auto printed = rows.each_row([&](std::size_t index, reports::TableRow row) {
    out.row(index, row);
    return true;
  });
  if (!*checked || !printed || !*printed) {
    fmt::print(stderr, "read-table: {}\n", source.failure());
    return 1;
  }
  out.write("]}]\n");
  return 0;
}

int read_table(std::span<const std::string> args) {
  if (args.size() != 1) return usage("read-table FILE (or - for standard input)");
  std::vector<std::uint8_t> bytes;
  if (!read_all(args[0], bytes)) {
    fmt::print(stderr, "read-table: cannot read {}\n", args[0]);
    return 1;
  }
  if (!bytes.empty()) {
    if (const auto streamed = print_streamed_table(bytes)) return *streamed;
  }
  const auto tables = reports::open_table_file(bytes);
  if (!tables) {
    fmt::print("{}\n", tables.error().message());
    return 1;
  }
  TablesWriter out;
  out.write("[");
  for (std::size_t i = 0; i < tables->size(); ++i) {
    if (i > 0) out.write(",");
    out.table((*tables)[i]);
  }
  out.write("]\n");
  return 0;
}

// A file past the memory the machine gives is refused in words, never by an abort.
int run_read_table(std::span<const std::string> args) {
  try {
    return read_table(args);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    fmt::print(stderr, "read-table: out of memory\n");
    return 1;
  }
}

const Registration registration{
    {"read-table", "prints the tables of a report file (or - for stdin) as one line of JSON",
     run_read_table}};

}  // namespace
}  // namespace tallyhand::dev
