// The pieces of the Microsoft sign-in that stand on their own: the identity platform's settings,
// the PKCE values, the form encoding of token requests and redirects, the reading of token
// answers and of the id token's address, the mapping of the platform's errors, the page shown in
// the browser, and the mailbox id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.hpp"

namespace tallyhand::mail {

// The failures of a Microsoft sign-in or token request.
enum class MicrosoftSignInError { unavailable, cancelled, timed_out, unreachable, refused, needs_admin };

// "microsoft_unavailable", "microsoft_cancelled", "microsoft_timeout", "mail_server_unreachable",
// "sign_in_refused", "microsoft_needs_admin".
std::string_view microsoft_error_code(MicrosoftSignInError error) noexcept;

// The identity platform's origin, the mail resource whose permissions are asked for, and the
// hosts written into Microsoft mailbox rows. The application's client id is not built in: it is
// a setting of the computer (TokenEndpoint::client_id), without which no sign-in is offered.
inline constexpr std::string_view kMicrosoftLoginOrigin = "https://login.microsoftonline.com";
inline constexpr std::string_view kMicrosoftMailResource = "https://outlook.office.com";
inline constexpr std::string_view kMicrosoftImapHost = "outlook.office365.com";
inline constexpr std::string_view kMicrosoftSmtpHost = "smtp.office365.com";
inline constexpr std::string_view kMicrosoftAuthorizePath = "/common/oauth2/v2.0/authorize";
inline constexpr std::string_view kMicrosoftTokenPath = "/common/oauth2/v2.0/token";

// "offline_access", the resource's "/IMAP.AccessAsUser.All" and "/SMTP.Send", "openid", "email",
// joined by single spaces.
std::string microsoft_scope();

// Base64url (RFC 4648 section 5) without padding; the decoder refuses padding and any other
// character.
std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// The PKCE values: a verifier of 64 characters (48 random bytes), its S256 challenge (43
// characters), and a state of 32 characters (24 random bytes). Nothing when the system's random
// source fails.
struct PkceValues {
  base::Secret verifier;
  std::string challenge;
  std::string state;
};
std::optional<PkceValues> new_pkce_values();
std::string pkce_challenge(std::string_view verifier);

// application/x-www-form-urlencoded as WHATWG writes it: letters, digits and "*-._" kept, space
// as "+", every other byte %XX in upper case; pairs joined by "&" in the order given.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// The same as the browser sends it: pieces between "&" (empty ones skipped), name and value split
// at the first "=", "+" read as a space, %XX decoded, bytes that are not UTF-8 replaced; a name
// given twice keeps its last value.
std::map<std::string, std::string> parse_form(std::string_view text);

// A successful token answer. The tokens are wiped when released.
struct Tokens {
  base::Secret access_token;
  std::optional<base::Secret> refresh_token;
  std::optional<base::Secret> id_token;
};
// Nothing when the body is not a JSON object, gives a member twice, or lacks a text
// "access_token"; members other than the three tokens are ignored.
std::optional<Tokens> parse_tokens(std::string_view body);

// A failed token answer: "error" and "error_description", empty when absent. Nothing when the
// body is not a JSON object.
struct TokenError {
  std::string error;
  std::string description;
};
std::optional<TokenError> parse_token_error(std::string_view body);

// NeedsAdmin when the description names AADSTS90094 or AADSTS90095 or holds "admin" in any case;
// Cancelled for the error "access_denied"; Refused otherwise.
MicrosoftSignInError map_token_error(std::string_view error, std::string_view description);

// The address of the id token's payload: its "email" claim when it is a text, else its
// "preferred_username"; it must hold an "@"; trimmed and lower-cased. Nothing otherwise (no
// payload, not base64url, not JSON, no such claim).
std::optional<std::string> id_token_address(std::string_view id_token);

// "mbx-" and the first 16 hex digits of BLAKE3 of the trimmed, lower-cased address.
std::string new_mailbox_id(std::string_view address);

// The one-line page the browser shows once the redirect arrived: English for the language "en"
// exactly, French otherwise.
std::string sign_in_done_page(std::string_view language);

}  // namespace tallyhand::mail
