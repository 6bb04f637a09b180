#include "tools/answers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/files.hpp"
#include "base/folders.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

bool acceptable_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// An existing temporary folder that is a real folder of this user but open to others is closed
// to them. The folder is opened without following links and changed through that handle, so a
// link put in its place is never followed. Anything else is left for the folder's own checks.
void tighten_temp_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    ::fchmod(fd, 0700);
  }
  ::close(fd);
}

}  // namespace

json row_object(std::string_view table, std::string_view row_id, const store::RowView& row) {
  json groups = json::object();
  for (const auto& [name, value] : row.groups) groups[name] = value;
  return json{{"table", table},
              {"row", row_id},
              {"groups", std::move(groups)},
              {"deleted", row.deleted},
              {"frozen", row.frozen},
              {"content", base::hex_encode(row.content)}};
}

std::expected<std::optional<json>, store::StoreError> row_answer(store::WorkspaceDb& db, std::string_view table,
                                                                 std::string_view row_id) {
  auto row = store::read_row(db, table, row_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<json>();
  return std::optional<json>(row_object(table, row_id, **row));
}

json history_answer(std::span<const store::HistoryEntry> entries) {
  json out = json::array();
  for (const store::HistoryEntry& entry : entries) {
    json rows = json::array();
    for (const store::RowRef& ref : entry.rows) rows.push_back(json{{"table", ref.table}, {"row", ref.row_id}});
    out.push_back(json{{"op", base::hex_encode(entry.op_id)},
                       {"at_ms", entry.time_ms},
                       {"device", base::hex_encode(entry.device)},
                       {"actor", entry.author},
                       {"act", entry.action},
                       {"rows", std::move(rows)}});
  }
  return out;
}

json events_answer(std::span<const store::Event> events) {
  json out = json::array();
  for (const store::Event& event : events) out.push_back(json{{"kind", event.kind}, {"value", event.value}});
  return out;
}

json conflicts_answer(std::span<const store::ConflictRow> conflicts) {
  json out = json::array();
  for (const store::ConflictRow& conflict : conflicts) {
    out.push_back(json{{"table", conflict.tbl},
                       {"row", conflict.row_id},
                       {"group", conflict.grp},
                       {"kind", conflict.kind},
                       {"other_value", conflict.loser_value ? json(*conflict.loser_value) : json(nullptr)}});
  }
  return out;
}

json search_answer(std::span<const store::SearchHit> hits) {
  json out = json::array();
  for (const store::SearchHit& hit : hits) {
    out.push_back(json{{"kind", hit.kind}, {"ref", hit.ref}, {"title", hit.title}, {"snippet", hit.snippet}});
  }
  return out;
}

std::expected<std::filesystem::path, OutputFileError> write_output_file(std::string_view name,
                                                                        std::span<const std::uint8_t> bytes) {
  using Kind = OutputFileError::Kind;
  if (!acceptable_name(name)) return std::unexpected(OutputFileError(Kind::bad_name, "the file name is not a plain name"));
  tighten_temp_folder(base::temp_folder());
  auto folder = base::ensure_temp_folder();
  if (!folder) return std::unexpected(OutputFileError(Kind::folder, folder.error().message()));
  std::filesystem::path path = *folder / std::filesystem::path(std::string(name));
  if (auto written = base::write_file_atomically(path, bytes, 0600); !written) {
    return std::unexpected(OutputFileError(Kind::write, written.error().message()));
  }
  return path;
}

}  // namespace tallyhand::tools
