#include "desktop/app/permissions.hpp"

#include <fmt/core.h>

#include "desktop/services/opener.hpp"

namespace tallyhand {

bool link_pattern_matches(std::string_view pattern, std::string_view link) noexcept {
  // Iterative wildcard match with one backtrack point: linear in practice, never recursive.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < link.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == link[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool UrlScope::permits(std::string_view link) const noexcept {
  // A pattern's "*" matches anything, blanks and line feeds included: only one plain URL is
  // matched at all, so that no second address rides along to the system's opener.
  if (!is_plain_link(link)) return false;
  for (const auto& pattern : deny) {
    if (link_pattern_matches(pattern, link)) return false;
  }
  for (const auto& pattern : allow) {
    if (link_pattern_matches(pattern, link)) return true;
  }
  return false;
}

CommandPermissionTable main_window_permissions() {
  CommandPermissionTable table;
  const PermissionEntry plain{true, {"main"}, std::nullopt};
  for (const auto name : {kDialogOpen, kEventListen, kEventUnlisten, kWindowStartDragging, kWindowToggleMaximize,
                          kWindowIsFullscreen}) {
    table.allowed[std::string(name)].push_back(plain);
  }
  table.allowed[std::string(kOpenerOpenUrl)].push_back(PermissionEntry{true, {"main"}, "opener-links"});
  table.scopes["opener-links"] = UrlScope{{
                                              "https://myaccount.google.com/*",
                                              "https://account.apple.com/*",
                                              "https://login.yahoo.com/*",
                                              "https://tallyhand.app/*",
                                              "mailto:hello@tallyhand.app",
                                          },
                                          {}};
  return table;
}

bool is_module_command(std::string_view command) noexcept { return command.starts_with("plugin:"); }

CallDecision decide_call(const CommandPermissionTable& table, bool local, std::string_view window,
                         std::string_view command) {
  if (const auto found = table.allowed.find(command); found != table.allowed.end()) {
    for (const auto& entry : found->second) {
      if (entry.local_only && !local) continue;
      bool window_matches = false;
      for (const auto& pattern : entry.windows) window_matches = window_matches || link_pattern_matches(pattern, window);
      if (!window_matches) continue;
      CallDecision decision{true, nullptr};
      if (entry.scope) {
        const auto scope = table.scopes.find(*entry.scope);
        if (scope != table.scopes.end()) decision.scope = &scope->second;
      }
      return decision;
    }
    return {};
  }
  // The program's own commands need no entry from its own origin, and have none elsewhere.
  if (!is_module_command(command) && local) return {true, nullptr};
  return {};
}

std::string refusal_text(std::string_view command) { return fmt::format("{} not allowed", command); }

}  // namespace tallyhand
