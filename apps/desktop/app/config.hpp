// The fixed description of the program that the window needs before it opens: identity, the
// one window, the page's content security policy, the development address, the updater's
// settings, the embedded page and the page's permission table. Compiled in and assembled once at
// start-up by build_context, but for the updater's address and key, which the program then takes
// from its configuration of hosted services.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/crash_log.hpp"
#include "desktop/app/embedded.hpp"
#include "desktop/app/permissions.hpp"

namespace tallyhand {

inline constexpr std::string_view kProductName = "Tallyhand";
inline constexpr std::string_view kMainWindowLabel = "main";
// The program's own scheme and origin, under which the page is served.
inline constexpr std::string_view kAppScheme = "tallyhand";
inline constexpr std::string_view kAppOrigin = "tallyhand://localhost";

// The page's policy, before the script hashes of the served HTML file are added: everything the
// page loads comes from the program itself.
std::string content_security_policy();

struct WindowConfig {
  std::string label{kMainWindowLabel};
  std::string url = "index.html";
  std::string title{kProductName};
  int width = 1280, height = 820;
  int min_width = 1024, min_height = 640;
  bool center = false;
  bool hidden_title = true;
  std::uint8_t background[3] = {254, 254, 251};
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
};

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name{kProductName};
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string package_name = "veldmark-app";
  std::string description;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = true;
};

struct AppContext {
  std::string product_name{kProductName};
  std::string version{kProgramVersion};
  std::string identifier;
  WindowConfig window;
  std::string policy;
  std::string dev_url;
  UpdaterConfig updater;
  const EmbeddedFiles* files = nullptr;
  PackageInfo package;
  CommandPermissionTable permissions;
};

// Parses "MAJOR.MINOR.PATCH"; an ill-formed text is an unrecoverable error.
SemanticVersion parse_version(std::string_view text);

// Assembles the context around the embedded table; every fixed value that is parsed (the
// development address, the version, the window patterns) raises an unrecoverable error when it
// does not parse.
AppContext build_context(const EmbeddedFiles& files);

}  // namespace tallyhand
