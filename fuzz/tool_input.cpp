// The page's operation inputs, run through `run_tool` on a workspace founded for the run (its
// root key in an in-memory keychain). An input is the operation's name on the first line, a
// leading "+" asking for it with an approval, and the input's JSON text after it.
//
// The workspace keeps what the writes commit from one input to the next, as a workspace does.
// Properties: a text that does not parse is bad_input before any operation runs; every answer
// writes as canonical JSON; every refusal has its code.
#include <memory>

#include <nlohmann/json.hpp>

#include "base/canonical_json.hpp"
#include "fuzz_support.hpp"
#include "platform/memory_keychain.hpp"
#include "reports/builtin_template.hpp"
#include "store/commit.hpp"
#include "tools/error.hpp"
#include "tools/input.hpp"
#include "tools/run.hpp"
#include "workspace/found.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/open.hpp"

using namespace tallyhand;

namespace {

struct Founded {
  platform::MemoryKeychain keychain;
  workspace::KeychainEntry entry = workspace::keychain_entry(workspace::kBundleIdentifier, keychain);
  std::optional<workspace::OpenWorkspace> open;
  std::optional<store::DeviceIdentity> identity;
  tools::BuiltInTemplates templates =
      std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
  std::uint64_t now_ms = 1'750'000'000'000;

  Founded() {
    auto founded = workspace::found_workspace(fuzz::scratch_folder("tool") / "ws", entry);
    FUZZ_CHECK(founded.has_value());
    open.emplace(std::move(founded->workspace));
    identity.emplace(workspace::device_identity(*open));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Founded ws;
  const std::string_view input = fuzz::as_text(fuzz::Bytes(data, size));
  const std::size_t line = input.find('\n');
  std::string_view name = input.substr(0, line);
  const std::string_view text = line == input.npos ? std::string_view() : input.substr(line + 1);
  std::optional<tools::HumanApproval> approval;
  if (!name.empty() && name.front() == '+') {
    name.remove_prefix(1);
    approval.emplace("fuzz");
  }

  auto parsed = tools::parse_input_json(text);
  if (!parsed) {
    FUZZ_CHECK(tools::tool_error_code(parsed.error()) == "bad_input");
    return 0;
  }
  tools::ToolContext context{ws.open->database, ws.open->blobs, *ws.identity, ws.templates, ++ws.now_ms};
  const auto answer = tools::run_tool(context, name, std::move(*parsed), std::move(approval));
  if (!answer) {
    FUZZ_CHECK(!tools::tool_error_code(answer.error()).empty());
    return 0;
  }
  (void)base::canonical_json(*answer);
  return 0;
}
