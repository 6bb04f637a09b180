// How the shell reaches mailboxes for the test login of a new mailbox and for the Microsoft
// sign-in: the IMAP client's trust and limits, the identity platform's token endpoint, the
// redirect listener's limits and the browser. The program keeps the defaults with the configured
// Microsoft application; test code (and the page's test server) gives a test authority, loopback
// ports and a browser of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/provider.hpp"
#include "mail/imap.hpp"
#include "mail/microsoft.hpp"
#include "mail/oauth_listener.hpp"
#include "mail/token_client.hpp"

namespace tallyhand {

// Opens a URL in the user's default browser; false when it could not.
using UrlOpener = std::function<bool(const std::string& url)>;

struct MailReading {
  // Test code gives its authority and a loopback address and port connected to in place of
  // the login's (the page always names port 993).
  mail::ImapOptions imap;
  mail::TokenEndpoint token;
  mail::ListenerTimings listener;
  // Null: the desktop's browser (xdg-open).
  UrlOpener open_url;
  // The model service the mailbox workers' AI reaches: the configured address and trust anchor
  // in the program; none: the AI library's own default. Test code gives a loopback service and
  // its authority.
  std::optional<ai::ProviderOptions> ai_service;
};

}  // namespace tallyhand
