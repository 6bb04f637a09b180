/*
 * Builds and reads the texts of a Microsoft OAuth sign-in; it does no network traffic itself. A
 * sign-in starts with new_pkce_values, form_urlencode writes request bodies, and parse_form reads
 * such a form back. A token answer goes through parse_tokens, or through parse_token_error and
 * map_token_error when it reports a failure, and the id token gives the mailbox's address. The
 * functions share no changing state. new_pkce_values and parse_tokens wipe their plain copies of a
 * secret once it is in a base::Secret.
 */
#include "mail/microsoft.hpp"

#include <openssl/sha.h>
#include <sys/random.h>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/json_text.hpp"
#include "base/record_reader.hpp"
#include "mail/text.hpp"
#include "mail/wiped_text.hpp"

namespace tallyhand::mail {
namespace {

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives the character's index in kBase64Url, or -1 for any other, which includes "=" and the "+"
// and "/" of plain base64.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Random bytes from the system, asked for in pieces of at most 256 bytes.
bool random_bytes(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const std::size_t piece = size < 256 ? size : 256;
    if (::getentropy(out, piece) != 0) return false;
    out += piece;
    size -= piece;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so a "%" that was itself decoded is not read again: "%2541" gives
// "%41". A "%" without two hex digits after it stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked only after all bytes are decoded, because one character can arrive as several groups,
  // as in "%C3%A9".
  return valid_utf8_text(out);
}

// An absent member and one that is not a text (null, a number) both give nothing. The text is
// taken by reference, so no further plain std::string of it is made here.
std::optional<base::Secret> text_member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const std::string& text = found->get_ref<const std::string&>();
  return base::Secret::copy_of(std::string_view(text));
}

// Goes down through arrays and objects and wipes each text value in place; get_ref reaches the
// stored string itself, where get would wipe a copy. Member names and numbers are left alone.
void wipe_json_strings(nlohmann::json& value) {
  if (value.is_string()) {
    wipe_string(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_json_strings(item);
  }
}

}  // namespace

std::string microsoft_scope() {
  const std::string resource(kMicrosoftMailResource);
  return "offline_access " + resource + "/IMAP.AccessAsUser.All " + resource + "/SMTP.Send openid email";
}

std::string base64url(std::string_view bytes) {
  std::string out;
  // The exact final length: 32 bytes take 43 characters. Because of it the string does not grow
  // while being filled, so new_pkce_values has a single plain buffer of the verifier to wipe.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Cast through uint8_t first: a negative char would spread its sign bits over the other bytes
    // of the group.
    const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    out += kBase64Url[(n >> 18) & 63];
    out += kBase64Url[(n >> 12) & 63];
    out += kBase64Url[(n >> 6) & 63];
    out += kBase64Url[n & 63];
  }
  const std::size_t left = bytes.size() - i;
  // One byte left gives two characters and two bytes give three, with zero bits filling the last
  // one: "M" becomes "TQ", and the bytes FB FF become "-_8".
  if (left == 1) {
    const std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    out += kBase64Url[(n >> 18) & 63];
    out += kBase64Url[(n >> 12) & 63];
  } else if (left == 2) {
    const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    out += kBase64Url[(n >> 18) & 63];
    out += kBase64Url[(n >> 12) & 63];
    out += kBase64Url[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A single character beyond the groups of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    // A byte is written as soon as 8 bits are held, and the rest wait for the next character. For
    // "TQ" the values 19 and 16 make 1232 in 12 bits; 1232 >> 4 is 77, "M", and 4 bits remain.
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
      bits &= (1u << held) - 1;
    }
  }
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::optional<PkceValues> new_pkce_values() {
  base::Secret raw(48);
  std::uint8_t state[24];
  if (!random_bytes(raw.mutable_bytes().data(), raw.size()) || !random_bytes(state, sizeof state)) return std::nullopt;
  std::string verifier = base64url(std::string_view(reinterpret_cast<const char*>(raw.bytes().data()), raw.size()));
  PkceValues values;
  // The challenge hashes the verifier's 64 characters, not the 48 raw bytes, since the characters
  // are what the server receives and hashes. It must be taken before the verifier is wiped.
  values.challenge = pkce_challenge(verifier);
  values.verifier = base::Secret::copy_of(std::string_view(verifier));
  wipe_string(verifier);
  values.state = base64url(std::string_view(reinterpret_cast<const char*>(state), sizeof state));
  return values;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t room = 0;
  // The worst case: each byte as three characters, plus "=" and "&" for the pair. The pair "a",
  // "b" counts 8 and uses 3.
  for (const auto& [name, value] : pairs) room += 3 * (name.size() + value.size()) + 2;
  // Room for everything at once: the body holds codes and tokens, and no reallocation may leave
  // a copy of them behind.
  out.reserve(room);
  const auto add = [&](std::string_view text) {
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
          b == '.' || b == '_') {
        out += c;
      } else if (b == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
    }
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    add(pairs[i].first);
    out += '=';
    add(pairs[i].second);
  }
  return out;
}

std::map<std::string, std::string> parse_form(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      // Splitting comes before decoding, so an encoded separator stays in its text: "a=b%26c"
      // gives the value "b&c". A piece without "=" is a name with an empty value, and a later "="
      // belongs to the value.
      const std::size_t equals = piece.find('=');
      const std::string name = form_decode(piece.substr(0, equals));
      const std::string value = equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1));
      out[name] = value;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

std::optional<Tokens> parse_tokens(std::string_view body) {
  auto parsed = base::parse_json_refusing_repeated_keys(body);
  if (!parsed || !parsed->is_object()) {
    // JSON that is not an object, such as an array, can still hold token text, so it is wiped
    // before being refused.
    if (parsed) wipe_json_strings(*parsed);
    return std::nullopt;
  }
  std::optional<Tokens> out;
  if (auto access = text_member(*parsed, "access_token")) {
    out.emplace();
    out->access_token = std::move(*access);
    out->refresh_token = text_member(*parsed, "refresh_token");
    out->id_token = text_member(*parsed, "id_token");
  }
  // Must come after the three tokens are copied out, since it overwrites the strings they are read
  // from.
  wipe_json_strings(*parsed);
  return out;
}

std::optional<TokenError> parse_token_error(std::string_view body) {
  auto parsed = base::parse_json_refusing_repeated_keys(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  TokenError out;
  // A member that is not a text counts as absent and leaves the field empty, so an object without
  // either member still gives a TokenError.
  if (const auto found = parsed->find("error"); found != parsed->end() && found->is_string()) {
    out.error = found->get<std::string>();
  }
  if (const auto found = parsed->find("error_description"); found != parsed->end() && found->is_string()) {
    out.description = found->get<std::string>();
  }
  return out;
}

MicrosoftSignInError map_token_error(std::string_view error, std::string_view description) {
  // Tested before the error code, so that "access_denied" with a description asking for an admin's
  // approval gives needs_admin and not cancelled.
  if (description.find("AADSTS90094") != std::string_view::npos ||
      description.find("AADSTS90095") != std::string_view::npos ||
      lower_case(valid_utf8_text(description)).find("admin") != std::string::npos) {
    return MicrosoftSignInError::needs_admin;
  }
  if (error == "access_denied") return MicrosoftSignInError::cancelled;
  return MicrosoftSignInError::refused;
}

std::optional<std::string> id_token_address(std::string_view id_token) {
  const std::size_t first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(first + 1);
  // Without a second dot, find gives npos and the whole rest is the payload. The padding is then
  // stripped because base64url_decode refuses "=".
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  const auto decoded = base64url_decode(payload);
  if (!decoded) return std::nullopt;
  const nlohmann::json claims = base::parse_json_text(*decoded);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  std::string claim;
  if (const auto email = claims.find("email"); email != claims.end() && email->is_string()) {
    claim = email->get<std::string>();
  } else if (const auto name = claims.find("preferred_username"); name != claims.end() && name->is_string()) {
    claim = name->get<std::string>();
  } else {
    return std::nullopt;
  }
  // An "email" text without "@" ends here with nothing; "preferred_username" is looked at only
  // when "email" is absent or not a text.
  if (claim.find('@') == std::string::npos) return std::nullopt;
  return lower_case(trim_white_space(valid_utf8_text(claim)));
}

std::string new_mailbox_id(std::string_view address) {
  const std::string normal = lower_case(trim_white_space(valid_utf8_text(address)));
  return "mbx-" + base::blake3_hex(normal).substr(0, 16);
}

std::string sign_in_done_page(std::string_view language) {
  // The language is only compared and never written into the page, so the caller's text cannot
  // reach the HTML.
  const bool english = language == "en";
  std::string page = "<!doctype html><html lang=\"";
  page += english ? "en" : "fr";
  page += "\"><meta charset=\"utf-8\"><title>Tallyhand</title><body style=\"font-family:system-ui,sans-serif;"
          "background:#fefefb;color:#101602;display:grid;place-items:center;height:100vh;margin:0\">"
          "<p style=\"font-size:18px\">";
  page += english ? "You can close this tab and go back to Tallyhand."
                  : "Vous pouvez fermer cet onglet et revenir \xC3\xA0 Tallyhand.";
  page += "</p></body></html>";
  return page;
}

}  // namespace tallyhand::mail
