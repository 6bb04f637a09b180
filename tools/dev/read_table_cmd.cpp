// tallyhand-dev read-table FILE|-: reads a report file (or standard input) as the document
// intake does and prints its tables as one line of JSON:
//   [{"archive_member": text or null, "sheet": text or null, "rows": [[cell, ...], ...]}, ...]
// A reading error prints its display text and exits with status 1. The kind of file comes
// from its bytes, so the file name plays no part.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "reports/charset.hpp"
#include "reports/file.hpp"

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
    write("{\"archive_member\":");
    write(optional_text(table.archive_member));
    write(",\"sheet\":");
    write(optional_text(table.sheet));
    write(",\"rows\":[");
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      if (r > 0) write(",");
      write("[");
      const reports::TableRow row = table.rows[r];
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c > 0) buffer_.push_back(',');
        text(row[c]);
      }
      write("]");
    }
    write("]}");
  }

  void flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushBytes = 1 << 20;
  std::string buffer_;
};

int run_read_table(std::span<const std::string> args) {
  if (args.size() != 1) return usage("read-table FILE (or - for standard input)");
  std::vector<std::uint8_t> bytes;
  if (!read_all(args[0], bytes)) {
    fmt::print(stderr, "read-table: cannot read {}\n", args[0]);
    return 1;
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

const Registration registration{
    {"read-table", "prints the tables of a report file (or - for stdin) as one line of JSON",
     run_read_table}};

}  // namespace
}  // namespace tallyhand::dev
