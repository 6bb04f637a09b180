// The action gate: whether this computer may change the workspace at all, asked before an
// action reaches the operation layer (which checks the update level again under its own lock).
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "desktop/shell/core.hpp"
#include "desktop/shell/error_codes.hpp"
#include "workspace/open.hpp"

namespace tallyhand {

enum class DeviceRole { owner, admin, staff, read_only };

// "owner", "admin", "staff", "read_only".
std::string_view role_name(DeviceRole role) noexcept;

// The role a device-local note "role" gives: exactly "owner", "admin", "staff" or "read_only"
// give those roles; a missing note (a workspace never linked) gives owner; every other text
// (another case, surrounding spaces) gives read_only.
DeviceRole role_from_note(const std::optional<std::string>& note) noexcept;

// This computer's role, read from the note "role" of the open workspace under the workspace
// lock (taken and released here). Without a note, owner only on a computer that founded or
// restored the workspace (it holds the recovery wrap); a joined computer without one gets
// read_only, never owner (its join writes the role with the workspace, so only a folder made
// otherwise lacks it). "no_workspace" when none is open, "storage" when the note cannot be read.
std::expected<DeviceRole, ErrorCode> this_device_role(Core& core);

// Whether an action may run; records nothing. In this order: the role ("no_workspace" and
// "storage" pass through), "read_only" for a read-only computer, then the operation names
// "export.audit_pack" and "export.all" are let through, then under the workspace lock
// "no_workspace" when none is open, "update_required" at a workspace level of 5 or more and
// "storage" when the level cannot be read. Only `act` passes an operation name; the other
// callers pass none, so the exports are not exempt for them.
std::expected<void, ErrorCode> check_may_act(Core& core, std::optional<std::string_view> operation);

// A device id given by the page: the text is walked two bytes at a time from its start; each
// pair of hexadecimal digits (either case) gives a byte, every other pair (and a lone last
// byte) is skipped. Exactly 16 bytes must result, else "bad_input".
std::expected<workspace::Id16, ErrorCode> parse_device_argument(std::string_view text);

}  // namespace tallyhand
