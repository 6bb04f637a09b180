// The identity platform's token answers on any bytes: the body read as tokens and as an error
// answer, and a token of the bytes read for the mailbox address of its id-token payload.
//
// Properties: reading twice gives the same tokens and the same error; an error answer's kind
// follows the rule order (an administrator hint wins over "access_denied"); an address holds an
// "@", has no white space at either end, is its own lower case (reading it again from a fresh
// token gives it back) and names a mailbox id of "mbx-" and 16 hex digits.
#include <string>

#include "fuzz_support.hpp"
#include "mail/microsoft.hpp"

using namespace tallyhand;

namespace {

bool same(const std::optional<base::Secret>& a, const std::optional<base::Secret>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The address as a JSON string (it is valid UTF-8: it came out of a JSON parser).
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const std::string_view body = fuzz::as_text({data, size});

  const std::optional<mail::Tokens> tokens = mail::parse_tokens(body);
  const std::optional<mail::Tokens> again = mail::parse_tokens(body);
  FUZZ_CHECK(tokens.has_value() == again.has_value());
  if (tokens) {
    FUZZ_CHECK(tokens->access_token == again->access_token);
    FUZZ_CHECK(same(tokens->refresh_token, again->refresh_token));
    FUZZ_CHECK(same(tokens->id_token, again->id_token));
  }

  const std::optional<mail::TokenError> error = mail::parse_token_error(body);
  if (error) {
    const mail::MicrosoftSignInError kind = mail::map_token_error(error->error, error->description);
    FUZZ_CHECK(kind == mail::map_token_error(error->error, error->description));
    if (error->description.find("AADSTS90094") != std::string::npos ||
        error->description.find("AADSTS90095") != std::string::npos) {
      FUZZ_CHECK(kind == mail::MicrosoftSignInError::needs_admin);
    } else if (kind == mail::MicrosoftSignInError::cancelled) {
      FUZZ_CHECK(error->error == "access_denied");
    } else {
      FUZZ_CHECK(kind == mail::MicrosoftSignInError::refused || kind == mail::MicrosoftSignInError::needs_admin);
    }
  }

  // The bytes as an id token's payload, and as a whole id token.
  for (const std::string& token : {"e30." + mail::base64url(body) + ".c2ln", std::string(body)}) {
    const std::optional<std::string> address = mail::id_token_address(token);
    if (!address) continue;
    FUZZ_CHECK(address->find('@') != std::string::npos);
    FUZZ_CHECK(!address->empty() && address->front() != ' ' && address->back() != ' ');
    const std::string fresh = "e30." + mail::base64url("{\"email\":" + json_string(*address) + "}") + ".c2ln";
    FUZZ_CHECK(mail::id_token_address(fresh) == address);
    const std::string id = mail::new_mailbox_id(*address);
    FUZZ_CHECK(id.size() == 20 && id.starts_with("mbx-"));
    FUZZ_CHECK(id.find_first_not_of("0123456789abcdef", 4) == std::string::npos);
  }
  return 0;
}
