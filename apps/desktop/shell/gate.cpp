#include "desktop/shell/gate.hpp"

#include <string>
#include <vector>

#include "store/notes.hpp"
#include "workspace/layout.hpp"
#include "tools/settings.hpp"

namespace tallyhand {
namespace {

// The lowest level a newer program writes for a change that this one must not extend.
constexpr std::uint32_t kNewerProgramLevel = tools::kSupportedLevel + 1;

bool is_export(std::string_view operation) { return operation == "export.audit_pack" || operation == "export.all"; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view role_name(DeviceRole role) noexcept {
  switch (role) {
    case DeviceRole::owner: return "owner";
    case DeviceRole::admin: return "admin";
    case DeviceRole::staff: return "staff";
    case DeviceRole::read_only: return "read_only";
  }
  return "owner";
}

DeviceRole role_from_note(const std::optional<std::string>& note) noexcept {
  if (!note) return DeviceRole::owner;
  if (*note == "admin") return DeviceRole::admin;
  if (*note == "staff") return DeviceRole::staff;
  if (*note == "owner") return DeviceRole::owner;
  // A note this program did not write (another case, a stray text) must never lift a computer
  // above what the chain gave it: it counts as read-only until the next round rewrites it.
  return DeviceRole::read_only;
}

std::expected<DeviceRole, ErrorCode> this_device_role(Core& core) {
  auto guard = lock_core(core);
  if (!guard) return std::unexpected(ErrorCode("no_workspace"));
  auto note = store::get_note(guard->database, "role");
  if (!note) return std::unexpected(ErrorCode("storage"));
  const bool wrap_here = guard->recovery_wrap.has_value() || workspace::entry_exists(workspace::recovery_wrap_path(guard->folder));
  if (!*note && !wrap_here) return DeviceRole::read_only;
  return role_from_note(*note);
}

std::expected<void, ErrorCode> check_may_act(Core& core, std::optional<std::string_view> operation) {
  const auto role = this_device_role(core);
  if (!role) return std::unexpected(role.error());
  if (*role == DeviceRole::read_only) return std::unexpected(ErrorCode("read_only"));
  if (operation && is_export(*operation)) return {};

  auto guard = lock_core(core);
  if (!guard) return std::unexpected(ErrorCode("no_workspace"));
  const auto level = tools::workspace_needs(guard->database);
  if (!level) return std::unexpected(ErrorCode("storage"));
  if (*level >= kNewerProgramLevel) return std::unexpected(ErrorCode("update_required"));
  return {};
}

std::expected<workspace::Id16, ErrorCode> parse_device_argument(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 0; at + 2 <= text.size(); at += 2) {
    // A pair holding any byte that is not an ASCII hexadecimal digit is skipped; that covers a
    // pair that would cut a multi-byte character, whose bytes are all 0x80 or above.
    const int high = hex_digit(text[at]);
    const int low = hex_digit(text[at + 1]);
    if (high < 0 || low < 0) continue;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  if (bytes.size() != 16) return std::unexpected(ErrorCode("bad_input"));
  workspace::Id16 id{};
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

}  // namespace tallyhand
