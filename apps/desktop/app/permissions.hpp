// Which calls the page may make. The program's own commands are open to pages of the program's
// own origin and make their own checks; of the shell's module commands, only the seven below,
// each only from the window "main" and the program's own origin. Everything else is refused.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand {

// A link pattern: "*" stands for any run of characters.
bool link_pattern_matches(std::string_view pattern, std::string_view link) noexcept;

struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  // Allowed when it reads as one URL (is_plain_link, desktop/services/opener.hpp) and matches an allowed
  // pattern and no denied one.
  bool permits(std::string_view link) const noexcept;
};

struct PermissionEntry {
  bool local_only = true;                 // the program's own origin only
  std::vector<std::string> windows;       // window name patterns
  std::optional<std::string> scope;       // id in CommandPermissionTable::scopes
};

struct CommandPermissionTable {
  std::map<std::string, std::vector<PermissionEntry>, std::less<>> allowed;
  std::map<std::string, UrlScope, std::less<>> scopes;
};

// The module commands the page may call, with the opener's link scope.
inline constexpr std::string_view kDialogOpen = "plugin:dialog|open";
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kOpenerOpenUrl = "plugin:opener|open_url";
inline constexpr std::string_view kWindowStartDragging = "plugin:window|start_dragging";
inline constexpr std::string_view kWindowToggleMaximize = "plugin:window|internal_toggle_maximize";
inline constexpr std::string_view kWindowIsFullscreen = "plugin:window|is_fullscreen";

CommandPermissionTable main_window_permissions();

// A module command is one whose name carries the shell's prefix "plugin:".
bool is_module_command(std::string_view command) noexcept;

struct CallDecision {
  bool allowed = false;
  const UrlScope* scope = nullptr;  // the scope the allowed call runs with, if its entry names one
};

// Decides one call of the page (from `window`, local when the page is of the program's origin).
CallDecision decide_call(const CommandPermissionTable& table, bool local, std::string_view window,
                         std::string_view command);

// The refusal text of a call that is not allowed.
std::string refusal_text(std::string_view command);

}  // namespace tallyhand
