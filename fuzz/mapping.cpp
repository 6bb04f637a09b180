// The mapping editor's preview and the taught import: the label's choices, as JSON the page
// sends, over a report file, on a workspace founded for the run (its root key in an in-memory
// keychain). An input is the choices' JSON text, a NUL byte, then the file's bytes.
//
// Properties: choices that do not read are refused before anything runs; the preview fails only
// on a file that does not read as tables, answers "ok", and names a problem's code; choices the
// preview refuses are never imported (a blank distributor aside, which the preview shows under a
// name of its own); a taught import that is refused stores no mapping and no report; one that
// succeeds imports the lines the preview showed.
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "imports/mapping_import.hpp"
#include "imports/mapping_preview.hpp"
#include "platform/memory_keychain.hpp"
#include "reports/builtin_template.hpp"
#include "reports/file.hpp"
#include "reports/unicode.hpp"
#include "store/read.hpp"
#include "tools/input.hpp"
#include "tools/mapping_records.hpp"
#include "workspace/found.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/open.hpp"

using namespace tallyhand;

namespace {

// A workspace is founded anew after this many imports, so that the duplicate checks, which read
// every report, stay cheap over a long run.
constexpr int kImportsPerWorkspace = 32;

struct Founded {
  platform::MemoryKeychain keychain;
  workspace::KeychainEntry entry = workspace::keychain_entry(workspace::kBundleIdentifier, keychain);
  std::optional<workspace::OpenWorkspace> open;
  std::optional<store::DeviceIdentity> identity;
  int imports = 0;

  explicit Founded(const std::filesystem::path& folder) {
    auto founded = workspace::found_workspace(folder, entry);
    FUZZ_CHECK(founded.has_value());
    open.emplace(std::move(founded->workspace));
    identity.emplace(workspace::device_identity(*open));
  }
};

std::size_t row_count(store::WorkspaceDb& db, std::string_view table) {
  auto ids = store::list_row_ids(db, table);
  FUZZ_CHECK(ids.has_value());
  return ids->size();
}

bool is_refusal(const imports::MappedImportError& error) {
  return !std::holds_alternative<periods::PeriodsError>(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<reports::Template> builtins = reports::builtin_templates();
  static const std::filesystem::path scratch = fuzz::scratch_folder("mapping");
  // Never destroyed: the database must not be closed after the libraries' own state at exit.
  static Founded* ws = nullptr;
  static std::uint64_t now_ms = 1'750'000'000'000;
  static std::uint64_t count = 0;
  if (ws == nullptr || ws->imports >= kImportsPerWorkspace) {
    delete ws;
    std::error_code ignored;
    std::filesystem::remove_all(scratch / "ws", ignored);
    ws = new Founded(scratch / "ws");
  }

  const std::string_view input = fuzz::as_text(fuzz::Bytes(data, size));
  const std::size_t split = input.find('\0');
  if (split == input.npos) return 0;
  const fuzz::Bytes file = fuzz::Bytes(data, size).subspan(split + 1);
  auto parsed = tools::parse_input_json(input.substr(0, split));
  if (!parsed) return 0;
  auto choices = tools::read_mapping_choices(*parsed, "choices");
  if (!choices) return 0;

  store::WorkspaceDb& db = ws->open->database;
  const auto preview = imports::mapping_preview_view(db, file, *choices);
  if (!preview) {
    FUZZ_CHECK(preview.error().report_file_error() != nullptr);
    FUZZ_CHECK(!reports::open_table_file(file).has_value());
  } else {
    FUZZ_CHECK(preview->contains("ok") && (*preview)["ok"].is_boolean());
    if (!(*preview)["ok"].get<bool>()) FUZZ_CHECK(!(*preview)["problem"].get<std::string>().empty());
  }

  const std::size_t mappings = row_count(db, "mapping");
  const std::size_t reports = row_count(db, "report");
  const std::string id = "rep-" + std::to_string(++count);
  imports::MappedImportRequest request{id, "fuzz.csv", file, *choices, builtins, "fuzz", ++now_ms, std::nullopt, std::nullopt};
  const imports::ImportWorkspace workspace{db, ws->open->blobs, *ws->identity};
  const auto imported = imports::import_with_mapping(workspace, request);
  ++ws->imports;
  if (!imported) {
    if (is_refusal(imported.error())) {
      FUZZ_CHECK(row_count(db, "mapping") == mappings);
      FUZZ_CHECK(row_count(db, "report") == reports);
    }
    return 0;
  }
  FUZZ_CHECK(preview.has_value());
  const bool blank_distributor = reports::trim_white_space(choices->distributor).empty();
  FUZZ_CHECK(blank_distributor || (*preview)["ok"].get<bool>());
  if ((*preview)["ok"].get<bool>()) FUZZ_CHECK((*preview)["lines"].get<std::size_t>() == imported->outcome.lines);
  return 0;
}
