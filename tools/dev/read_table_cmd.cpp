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
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "command.hpp"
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

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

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
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const reports::ReportTable& table : *tables) {
    out.push_back({{"archive_member", optional_text(table.archive_member)},
                   {"sheet", optional_text(table.sheet)},
                   {"rows", table.rows}});
  }
  fmt::print("{}\n", out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  return 0;
}

const Registration registration{
    {"read-table", "prints the tables of a report file (or - for stdin) as one line of JSON",
     run_read_table}};

}  // namespace
}  // namespace tallyhand::dev
