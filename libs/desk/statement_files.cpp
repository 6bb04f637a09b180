#include "desk/statement_files.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "periods/account_names.hpp"
#include "store/read.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

std::string text_or(const json& group, const char* key, std::string_view fallback) {
  const auto found = group.find(key);
  return found != group.end() && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

std::uint64_t version_of(const json& group) {
  const auto found = group.find("version");
  if (found == group.end()) return 1;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return 1;
}

}  // namespace

std::string safe_file_name(std::string_view text) {
  std::string name(text);
  for (char& c : name) {
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '-';
  }
  return name;
}

std::expected<std::optional<StatementFile>, PeriodsError> statement_pdf_file(store::WorkspaceDb& db,
                                                                            const store::BlobStore& blobs,
                                                                            std::string_view statement) {
  auto row = store::read_row(db, "statement", statement);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  if (!*row || !(*row)->frozen) return std::nullopt;  // a row not frozen was never issued
  const auto found = (*row)->groups.find("statement");
  if (found == (*row)->groups.end() || !found->second.is_object()) return std::nullopt;
  const json& group = found->second;
  const auto pdf = store::parse_blob_id(text_or(group, "pdf_blob", ""));
  if (!pdf) return std::nullopt;

  auto name = periods::account_name(db, text_or(group, "account", ""));
  if (!name) return std::unexpected(PeriodsError::from_store(std::move(name.error())));
  const std::uint64_t version = version_of(group);
  const std::string number = text_or(group, "number", statement);
  const std::string numbered = version < 2 ? number : fmt::format("{} v{}", number, version);
  auto bytes = store::read_blob(blobs, *pdf);
  if (!bytes) return std::unexpected(PeriodsError::from_store(std::move(bytes.error())));
  return StatementFile{safe_file_name(fmt::format("{} {}.pdf", numbered, *name)), std::move(*bytes)};
}

}  // namespace tallyhand::desk
