/*
 * Assembles the start-up description of the program from compiled-in values and checks those that
 * have a form to keep. build_context calls the other functions here and raises an unrecoverable
 * error on the first bad value, so a faulty build stops at start-up instead of running with a
 * half-valid context.
 */
#include "desktop/app/config.hpp"

#include <charconv>

#include <fmt/core.h>

#include "desktop/services/hosted_services.hpp"

namespace tallyhand {

// Directives are separated by semicolons and start with their name, which is what
// policy_with_hashes relies on when it adds hashes to script-src and style-src.
std::string content_security_policy() {
  return "default-src 'self'; script-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
         "font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; frame-src 'none'; "
         "base-uri 'none'; form-action 'none'";
}

SemanticVersion parse_version(std::string_view text) {
  SemanticVersion version;
  unsigned* parts[] = {&version.major, &version.minor, &version.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') fail_unrecoverably(fmt::format("not a version: {}", text));
      ++at;
    }
    // from_chars takes no sign or leading space for an unsigned number and reports one that does
    // not fit, so "-1.0.0" and an oversized part both fail here.
    const auto [next, error] = std::from_chars(at, end, *parts[i]);
    if (error != std::errc{} || next == at) fail_unrecoverably(fmt::format("not a version: {}", text));
    at = next;
  }
  // Text left after the third number is refused: "0.1.9" gives 0, 1 and 9, while "0.1.9-beta"
  // fails.
  if (at != end) fail_unrecoverably(fmt::format("not a version: {}", text));
  return version;
}

AppContext build_context(const EmbeddedFiles& files) {
  AppContext context;
  context.identifier = "app.pemdry.veldmark";
  context.policy = content_security_policy();
  context.dev_url = "http://localhost:3200/";
  if (!context.dev_url.starts_with("http://") || !context.dev_url.ends_with("/")) {
    fail_unrecoverably("the development address is not a URL");
  }
  // The built-in manifest address, and no key until a release signing key exists: updates are
  // then not set up. The program replaces both by the configured ones (desktop/services/hosted_services.hpp).
  const HostedServices built_in = built_in_services();
  context.updater.endpoints = {built_in.update_manifest};
  context.updater.pubkey = built_in.update_public_key;
  // Only the address is kept, so the embedded table must outlive the context.
  context.files = &files;
  context.package.version = parse_version(kProgramVersion);
  context.package.description =
      "Tallyhand desktop application: the desktop shell around the core. It is the one place in the system "
      "where a user's click becomes a human approval.";
  context.permissions = main_window_permissions();
  for (const auto& [name, entries] : context.permissions.allowed) {
    for (const auto& entry : entries) {
      for (const auto& pattern : entry.windows) {
        if (pattern.empty()) fail_unrecoverably(fmt::format("empty window pattern for {}", name));
      }
    }
  }
  return context;
}

}  // namespace tallyhand
