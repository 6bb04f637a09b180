#include "imports/workspace_export.hpp"

#include <set>
#include <string>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/canonical_json.hpp"
#include "base/files.hpp"
#include "imports/export_csv.hpp"
#include "imports/stored_files.hpp"
#include "imports/export_names.hpp"
#include "imports/report_blobs.hpp"
#include "lines/report_lines.hpp"
#include "store/read.hpp"
#include "store/registry.hpp"

namespace tallyhand::imports {
namespace {

template <class T>
using Result = std::expected<T, store::StoreError>;

Result<void> make_folder(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return std::unexpected(store::StoreError::file(fmt::format("cannot make \"{}\": {}", path.string(), error.message())));
  return {};
}

Result<void> write_whole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (auto written = base::write_file_atomically(path, bytes, 0644); !written) {
    return std::unexpected(store::StoreError::file(written.error().message()));
  }
  return {};
}

Result<void> write_whole(const std::filesystem::path& path, std::string_view text) {
  return write_whole(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::string> table_csv(store::WorkspaceDb& db, const store::TableSpec& table) {
  auto ids = store::list_row_ids(db, table.name);
  if (!ids) return std::unexpected(std::move(ids.error()));
  CsvWriter csv;
  csv.record({"row", "group", "frozen", "deleted", "columns"});
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, table.name, id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->has_value()) continue;
    for (const auto& [group, value] : (*row)->groups) {
      if (table.name == "portal" && group == "keys") continue;
      const std::string columns = base::canonical_json(value);
      csv.record({id, group, (*row)->frozen ? "yes" : "no", (*row)->deleted ? "yes" : "no", columns});
    }
  }
  return csv.take();
}

Result<std::size_t> export_tables(store::WorkspaceDb& db, const std::filesystem::path& folder) {
  std::size_t written = 0;
  for (const store::TableSpec& table : store::table_registry()) {
    if (table.kind == store::TableKind::events) continue;
    auto csv = table_csv(db, table);
    if (!csv) return std::unexpected(std::move(csv.error()));
    if (auto done = write_whole(join_path(folder, fmt::format("{}.csv", table.name)), *csv); !done) {
      return std::unexpected(done.error());
    }
    ++written;
  }
  return written;
}

Result<std::size_t> export_statements(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                      const std::filesystem::path& folder) {
  auto ids = store::list_row_ids(db, "statement");
  if (!ids) return std::unexpected(std::move(ids.error()));
  UniqueNames names;
  std::size_t written = 0;
  for (const std::string& id : *ids) {
    auto pdf = statement_pdf_file(db, blobs, id);
    if (!pdf) return std::unexpected(std::move(pdf.error()));
    if (!*pdf) continue;
    const std::string name = names.claim(clean_file_name((*pdf)->name));
    if (auto done = write_whole(join_path(folder, name), (*pdf)->bytes); !done) return std::unexpected(done.error());
    ++written;
  }
  return written;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<void> file_failure(const base::FileError& error) {
  return std::unexpected(store::StoreError::file(error.message()));
}

// The report's lines CSV written as its lines are read, a piece at a time: the import's memory,
// never the whole CSV nor the whole list. Lines that do not read give the header alone, as a
// report without lines.
Result<void> write_lines_file(const std::filesystem::path& path, const store::BlobStore& blobs,
                              const nlohmann::json& import) {
  std::optional<store::StoreError> failure;
  bool unreadable = false;
  auto written = base::write_file_atomically_in_pieces(
      path,
      [&](const base::PieceWriter& write) {
        LinesCsv csv;
        if (!write(bytes_of(csv.take()))) return false;
        auto read = lines::for_each_import_line_piece(blobs, import, [&](std::span<const reports::Line> piece) {
          csv.add(piece);
          return write(bytes_of(csv.take()));
        });
        if (read) return true;
        if (const store::StoreError* store = read.error().store_error()) {
          failure = *store;
        } else {
          unreadable = true;
        }
        return false;
      },
      0644);
  if (!written) return file_failure(written.error());
  if (failure) return std::unexpected(std::move(*failure));
  if (unreadable) return write_whole(path, LinesCsv().take());
  return {};
}

// The report file as received, written a stored piece at a time.
Result<void> write_file_pieces(const std::filesystem::path& path, const store::BlobStore& blobs,
                               const std::vector<std::string>& pieces) {
  std::optional<store::StoreError> failure;
  auto written = base::write_file_atomically_in_pieces(
      path,
      [&](const base::PieceWriter& write) {
        for (const std::string& id : pieces) {
          auto piece = store::read_blob(blobs, id);
          if (!piece) {
            failure = std::move(piece.error());
            return false;
          }
          if (!write(*piece)) return false;
        }
        return true;
      },
      0644);
  if (!written) return file_failure(written.error());
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

Result<std::size_t> export_reports(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                   const std::filesystem::path& folder) {
  auto ids = store::list_row_ids(db, "report");
  if (!ids) return std::unexpected(std::move(ids.error()));
  UniqueNames names;
  std::set<std::string> bases;
  std::size_t written = 0;
  for (const std::string& id : *ids) {
    auto exported = report_export_head(db, id);
    if (!exported) return std::unexpected(std::move(exported.error()));
    if (!*exported) continue;
    // The base is the name and the id's first characters; a name cut to fit keeps the id whole.
    // Every part is cleaned: a row written before ids were checked may hold any text as its id.
    const std::string name = clean_file_name((*exported)->name);
    std::string suffix = fmt::format(" ({})", clean_file_name(id.substr(0, 8)));
    if (!bases.insert(name + suffix).second) suffix = fmt::format(" ({})", clean_file_name(id));
    bases.insert(name + suffix);
    const std::string lines_name = names.claim({"", name, suffix, ".csv"});
    if (auto done = write_lines_file(join_path(folder, lines_name), blobs, (*exported)->import); !done) {
      return std::unexpected(done.error());
    }
    if (const auto pieces = file_blob_ids((*exported)->import)) {
      const std::string extension = "." + clean_file_name(extension_or_bin((*exported)->file_name));
      const std::string file = names.claim({"", name, suffix, extension});
      if (auto done = write_file_pieces(join_path(folder, file), blobs, *pieces); !done) return std::unexpected(done.error());
    }
    ++written;
  }
  return written;
}

Result<std::size_t> export_documents(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                     const std::filesystem::path& folder) {
  auto hashes = kept_attachment_hashes(db);
  if (!hashes) return std::unexpected(std::move(hashes.error()));
  UniqueNames names;
  std::set<std::string> done_hashes;
  std::size_t written = 0;
  for (const std::string& hash : *hashes) {
    if (done_hashes.contains(hash)) continue;
    auto file = attachment_blob(db, blobs, hash);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) continue;
    done_hashes.insert(hash);
    std::string name = clean_file_name(fmt::format("{} {}", hash.substr(0, 8), (*file)->name));
    if (names.holds(fitted_name(name))) name = clean_file_name(fmt::format("{} {}", hash, (*file)->name));
    if (auto done = write_whole(join_path(folder, names.claim(name)), (*file)->bytes); !done) {
      return std::unexpected(done.error());
    }
    ++written;
  }
  return written;
}

}  // namespace

std::string export_folder_name(std::int32_t year, unsigned month, unsigned day) {
  return fmt::format("Tallyhand export {:04}-{:02}-{:02}", year, month, day);
}

std::expected<ExportCounts, store::StoreError> export_workspace(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                                const std::filesystem::path& folder,
                                                                std::int32_t year, unsigned month, unsigned day) {
  ExportCounts counts;
  counts.folder = join_path(folder, export_folder_name(year, month, day));
  static constexpr std::string_view kParts[] = {"tables", "statements", "reports", "documents"};
  for (const std::string_view part : kParts) {
    if (auto made = make_folder(counts.folder / part); !made) return std::unexpected(made.error());
  }
  // A killed export leaves its temporary files behind; the next one clears them first.
  auto hold = base::hold_folder_for_writing(counts.folder, kParts);
  if (!hold) return std::unexpected(store::StoreError::file(hold.error().message()));
  auto tables = export_tables(db, counts.folder / "tables");
  if (!tables) return std::unexpected(std::move(tables.error()));
  counts.tables = *tables;
  auto statements = export_statements(db, blobs, counts.folder / "statements");
  if (!statements) return std::unexpected(std::move(statements.error()));
  counts.statements = *statements;
  auto reports = export_reports(db, blobs, counts.folder / "reports");
  if (!reports) return std::unexpected(std::move(reports.error()));
  counts.reports = *reports;
  auto documents = export_documents(db, blobs, counts.folder / "documents");
  if (!documents) return std::unexpected(std::move(documents.error()));
  counts.documents = *documents;
  auto history = write_history_csv(db, std::nullopt);
  if (!history) return std::unexpected(std::move(history.error()));
  if (auto done = write_whole(join_path(counts.folder, "history.csv"), history->text); !done) {
    return std::unexpected(done.error());
  }
  counts.history = history->operations;
  return counts;
}

}  // namespace tallyhand::imports
