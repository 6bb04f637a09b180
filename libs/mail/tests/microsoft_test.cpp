/*
 * Checks the parts of Microsoft sign-in that work on plain values: the mailbox id and address,
 * PKCE values, form encoding, token answers, token errors and the closing page. Each test calls
 * the functions directly with fixed input, often from a table of cases, and starts no server. Two
 * small helpers serve the tests, one to read a secret as text and one to build an ID token around
 * a chosen payload. The tests share no state and can run in any order.
 */
#include "mail/microsoft.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.hpp"

namespace tallyhand::mail {
namespace {

// Copies by pointer and length, so a zero byte inside the secret would not cut the text short.
std::string text_of(const base::Secret& secret) {
  return {reinterpret_cast<const char*>(secret.bytes().data()), secret.size()};
}

// Only the payload varies between cases. The signature part is a fixed text, and the cases below
// still expect an address from such a token.
std::string id_token(const std::string& payload) {
  return base64url("{\"alg\":\"none\"}") + "." + base64url(payload) + ".c2ln";
}

TEST(MicrosoftSignIn, MailboxIdAndAddressFromTheIdToken) {
  // Blanks around the address and letter case must not change the id, or one mailbox typed in two
  // ways would count as two.
  EXPECT_EQ(new_mailbox_id("  Alice@Example.COM "), "mbx-b0592e381d5b6b5b");
  EXPECT_EQ(new_mailbox_id("alice@example.com"), "mbx-b0592e381d5b6b5b");
  // A string in email decides alone: without an at sign it gives nothing, even beside a usable
  // preferred_username. An email of another type, such as 7, is passed over and preferred_username
  // is used. The last token has only two parts and still gives its address, lowercased beyond
  // ASCII.
  const struct {
    std::string token;
    std::optional<std::string> address;
  } cases[] = {
      {id_token(R"({"email":"  Alice@Example.COM ","preferred_username":"x@y.z"})"), "alice@example.com"},
      {id_token(R"({"preferred_username":"Bob@X.org"})"), "bob@x.org"},
      {id_token(R"({"email":"no-at-sign","preferred_username":"bob@x.org"})"), std::nullopt},
      {id_token(R"({"email":7,"preferred_username":"bob@x.org"})"), "bob@x.org"},
      {id_token(R"({"name":"Bob"})"), std::nullopt},
      {id_token(R"(["email"])"), std::nullopt},
      {base64url("{}") + "." + base64url(R"({"email":"a@b.c"})") + "==.sig", "a@b.c"},  // padding removed
      {"no-dots-at-all", std::nullopt},
      {"a.!!!.c", std::nullopt},
      {"a." + base64url("not json") + ".c", std::nullopt},
      {"a." + base64url("{\"email\":\"\xC3\x89LISE@EXAMPLE.FR\"}"), "\xC3\xA9lise@example.fr"},
  };
  for (const auto& c : cases) EXPECT_EQ(id_token_address(c.token), c.address) << c.token;
}

TEST(MicrosoftSignIn, PkceValues) {
  const auto values = new_pkce_values();
  ASSERT_TRUE(values);
  EXPECT_EQ(values->verifier.size(), 64u);
  // A SHA-256 digest has 256 bits and base64url carries 6 per character: 42.67, so 43 characters
  // without padding.
  EXPECT_EQ(values->challenge.size(), 43u);
  EXPECT_EQ(values->state.size(), 32u);
  // The token endpoint repeats this derivation from the verifier, so the two values must belong
  // together.
  EXPECT_EQ(values->challenge, pkce_challenge(text_of(values->verifier)));
  // RFC 7636 appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The length 4 is given because the text holds a zero byte, where a plain literal would end.
  EXPECT_EQ(base64url_decode(base64url(std::string_view("\xFF\xFE\x00z", 4))), std::string("\xFF\xFE\x00z", 4));
  // Five characters leave one over after a group of four, and its 6 bits cannot fill a byte. The
  // next input uses + and /, which belong to ordinary base64 and not to this alphabet.
  EXPECT_FALSE(base64url_decode("abcde"));
  EXPECT_FALSE(base64url_decode("ab+/"));
}

TEST(MicrosoftSignIn, FormEncoding) {
  // A blank becomes +, while * - . _ stay as they are and ~ is escaped. The two bytes of é are
  // escaped one by one.
  EXPECT_EQ(form_urlencode({{"scope", microsoft_scope()}, {"redirect_uri", "http://localhost:4711"}, {"x", "a*b-c.d_e~\xC3\xA9&="}}),
            "scope=offline_access+https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All+"
            "https%3A%2F%2Foutlook.office.com%2FSMTP.Send+openid+email&redirect_uri=http%3A%2F%2Flocalhost%3A4711&"
            "x=a*b-c.d_e%7E%C3%A9%26%3D");
  // The empty piece between the two & is skipped and the second state replaces the first, which
  // leaves five names. Broken escapes stay as written, and a byte that is not UTF-8 becomes
  // U+FFFD.
  const auto form = parse_form("state=a&&code=x%2By+z&state=b&flag&bad=%zz%4&utf=%C3%A9%FF");
  EXPECT_EQ(form.at("state"), "b");
  EXPECT_EQ(form.at("code"), "x+y z");
  EXPECT_EQ(form.at("flag"), "");
  EXPECT_EQ(form.at("bad"), "%zz%4");
  EXPECT_EQ(form.at("utf"), "\xC3\xA9\xEF\xBF\xBD");
  EXPECT_EQ(form.size(), 5u);
}

TEST(MicrosoftSignIn, TokenAnswers) {
  auto full = parse_tokens(R"({"token_type":"Bearer","expires_in":3599,"access_token":"AT","refresh_token":"RT2","id_token":"h.p.s"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(text_of(full->access_token), "AT");
  ASSERT_TRUE(full->refresh_token && full->id_token);
  EXPECT_EQ(text_of(*full->refresh_token), "RT2");
  auto bare = parse_tokens(R"({"access_token":"AT"})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->refresh_token);
  EXPECT_FALSE(bare->id_token);
  // A repeated key refuses the whole answer instead of choosing between two values.
  EXPECT_FALSE(parse_tokens(R"({"access_token":"AT","access_token":"AT2"})"));
  EXPECT_FALSE(parse_tokens(R"({"refresh_token":"RT"})"));
  EXPECT_FALSE(parse_tokens(R"({"access_token":5})"));
  EXPECT_FALSE(parse_tokens("<html>oops</html>"));
  EXPECT_FALSE(parse_tokens("[]"));

  const auto error = parse_token_error(R"({"error":"invalid_grant","error_description":"AADSTS70008: expired","x":1})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, "invalid_grant");
  EXPECT_EQ(error->description, "AADSTS70008: expired");
  // An object without the expected fields still counts as an error answer; text that is not JSON
  // does not.
  EXPECT_TRUE(parse_token_error("{}"));
  EXPECT_FALSE(parse_token_error("<html>"));
}

TEST(MicrosoftSignIn, TokenErrorsMapped) {
  using E = MicrosoftSignInError;
  // The description can outweigh the error code: access_denied alone means cancelled, but with
  // AADSTS90094 it means needs_admin. An unmatched pair, even an empty one, ends as refused.
  const struct {
    std::string error, description;
    E kind;
  } cases[] = {
      {"access_denied", "", E::cancelled},
      {"access_denied", "AADSTS90094: consent", E::needs_admin},
      {"invalid_grant", "AADSTS90095", E::needs_admin},
      {"invalid_grant", "Ask your Admin", E::needs_admin},
      {"invalid_grant", "AADSTS70008: expired", E::refused},
      {"", "", E::refused},
  };
  for (const auto& c : cases) EXPECT_EQ(map_token_error(c.error, c.description), c.kind) << c.error << c.description;
  EXPECT_EQ(microsoft_error_code(E::needs_admin), "microsoft_needs_admin");
  EXPECT_EQ(microsoft_error_code(E::timed_out), "microsoft_timeout");
}

TEST(MicrosoftSignIn, DonePageBytes) {
  const std::string english = sign_in_done_page("en");
  EXPECT_EQ(english,
            "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>Tallyhand</title><body "
            "style=\"font-family:system-ui,sans-serif;background:#fefefb;color:#101602;display:grid;place-items:center;"
            "height:100vh;margin:0\"><p style=\"font-size:18px\">You can close this tab and go back to "
            "Tallyhand.</p></body></html>");
  EXPECT_EQ(english.size(), 303u);
  // Only the exact text "en" selects English; other spellings and the empty text get the French
  // page.
  for (const char* other : {"fr", "EN", "en-GB", ""}) {
    const std::string french = sign_in_done_page(other);
    // Sizes are in bytes: the French sentence takes 54, with à counting as two, against 48 for the
    // English one, hence 303 + 6.
    EXPECT_EQ(french.size(), 309u) << other;
    EXPECT_NE(french.find("<html lang=\"fr\">"), std::string::npos);
    EXPECT_NE(french.find("Vous pouvez fermer cet onglet et revenir \xC3\xA0 Tallyhand."), std::string::npos);
  }
}

}  // namespace
}  // namespace tallyhand::mail
