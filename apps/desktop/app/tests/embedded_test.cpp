/*
 * Checks how files built into the program are found, decompressed and answered with a content type
 * and a content security policy. The fixture compresses a few small files into a table, one stream
 * damaged on purpose, and serve() sends a path through serve_embedded with a fixed policy and
 * origin. Two helpers, content_type_for and policy_with_hashes, are also tested by themselves. The
 * closing tests turn to the program's own table and policy, recomputing the script hashes from the
 * files to compare them with the header.
 */
#include "desktop/app/embedded.hpp"

#include <openssl/evp.h>

#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "desktop/app/config.hpp"

namespace tallyhand {
namespace {

std::vector<std::uint8_t> compress(std::string_view bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  // size goes in as the buffer's capacity and comes out as the bytes written, which is why the
  // buffer is cut to it afterwards. EXPECT is used because ASSERT would need a function returning
  // void.
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Builds a hash in the form a policy lists it, quotes included. The digest is computed here and
// not taken from the table, so the tests compare two separate results.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return "'sha256-" + base::base64_encode(std::span<const std::uint8_t>(digest, length)) + "'";
}

// Names are compared with exact case and the first match wins. The marker keeps a missing header
// apart from one with an empty value.
std::string header(const SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

constexpr std::string_view kPage = "<!doctype html>\n<html><body><div id=\"root\"></div></body></html>\n";
// Has both a script-src and a style-src ending in 'self', so a hash put into the wrong directive
// would show.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; style-src 'self'; object-src 'none'";
constexpr std::string_view kOrigin = "tallyhand://localhost";

// A small table of every kind of file, with one damaged stream.
class EmbeddedTableTest : public ::testing::Test {
 protected:
  EmbeddedTableTest()
      : stored_{compress(kPage),
                compress("export const a = 1;\n"),
                compress(std::string("wOF2\0\0\0\0font", 12)),
                compress("<!DOCTYPE html><p>guide</p>"),
                compress("<html><p>docs</p></html>"),
                compress("{\"packages\":[]}\n"),
                compress("plain bytes"),
                {0x1b, 0xff, 0x00, 0x42}},
        files_{{"/index.html", stored_[0]},       {"/assets/app.js", stored_[1]}, {"/fonts/inter.woff2", stored_[2]},
               {"/guide.html", stored_[3]},       {"/docs/index.html", stored_[4]}, {"/licenses.json", stored_[5]},
               {"/notes", stored_[6]},            {"/broken.css", stored_[7]}},
        hashes_{{CspHash::Kind::script, script_hash_}},
        table_(files_, hashes_, {{"/index.html", {}}, {"/guide.html", {{CspHash::Kind::script, inline_hash_}}}}) {}

  // Members are built in the order of declaration, not of the initialiser list. The two hashes
  // must come before hashes_ and table_, and stored_ before files_, or the constructor would read
  // members not yet built.
  std::string script_hash_ = sha256_source("export const a = 1;\n");
  std::string inline_hash_ = sha256_source("inline();");
  // The font entry passes its length, 4 + 4 + 4 = 12 bytes, because a plain C string would end at
  // its first zero byte.
  std::vector<std::vector<std::uint8_t>> stored_;
  std::vector<EmbeddedFile> files_;
  std::vector<CspHash> hashes_;
  EmbeddedFiles table_;

  SchemeResponse serve(std::string_view path) { return serve_embedded(table_, path, kPolicy, kOrigin); }
};

TEST_F(EmbeddedTableTest, RootAndPageRoutesAnswerThePageWithItsPolicy) {
  const std::string expected_policy =
      "default-src 'self'; script-src 'self' " + script_hash_ + "; style-src 'self'; object-src 'none'";
  // A route with no file of its own still answers 200 with the page, never 404, and a query or
  // fragment does not change that.
  for (const char* path : {"", "/", "/settings/about", "/settings/about/", "/statements/lines?x=1#top", "/index.html"}) {
    SCOPED_TRACE(path);
    const auto response = serve(path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kPage);
    EXPECT_EQ(response.content_type, "text/html");
    EXPECT_EQ(header(response, "Content-Security-Policy"), expected_policy);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), kOrigin);
  }
}

TEST_F(EmbeddedTableTest, FallbacksTryHtmlThenIndexThenThePage) {
  struct Case {
    const char* path;
    // A fragment found in just one of the stored files, so it tells which of them answered; "root"
    // stands for the page.
    std::string_view body_part;
    bool policy;
  };
  const Case cases[] = {
      {"/guide", "guide", true},             // "/guide.html"
      {"/docs", "docs", true},               // "/docs/index.html"
      {"/docs/", "docs", true},              // one trailing "/" dropped
      {"/%67uide", "guide", true},           // percent escapes decoded before the lookup
      {"/licenses.json", "packages", false},
      {"/broken.css", "root", true},         // a damaged stream counts as missing
      {"/nothing/here.png", "root", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = serve(c.path);
    EXPECT_NE(response.body.find(c.body_part), std::string::npos) << response.body;
    // Only the header's presence is compared. "/broken.css" expects a policy because the HTML page
    // answers in its place.
    EXPECT_EQ(header(response, "Content-Security-Policy") != "<absent>", c.policy);
  }
  // The inline hashes of an HTML file follow the global ones, in script-src only.
  EXPECT_NE(header(serve("/guide"), "Content-Security-Policy").find(script_hash_ + " " + inline_hash_ + ";"),
            std::string::npos);
}

TEST_F(EmbeddedTableTest, ContentTypesComeFromSignaturesBeforeExtensions) {
  EXPECT_EQ(serve("/licenses.json").content_type, "application/json");
  EXPECT_EQ(header(serve("/licenses.json"), "Content-Security-Policy"), "<absent>");
  EXPECT_EQ(serve("/licenses.json").headers.size(), 1u);  // only the origin header
  EXPECT_EQ(serve("/assets/app.js").content_type, "text/javascript");
  EXPECT_EQ(serve("/fonts/inter.woff2").content_type, "application/font-woff");
  // With no known signature and no extension the type stays generic.
  EXPECT_EQ(serve("/notes").content_type, "application/octet-stream");
  // An unknown route answered with the page is recognised by its bytes, whatever its extension.
  EXPECT_EQ(serve("/picture.png").content_type, "text/html");

  struct Case {
    const char* path;
    const char* bytes;
    const char* type;
  };
  // The bytes are looked at first: "/a.txt" is text/html when it holds "  <HTML>", despite the
  // leading spaces and capitals, but text/plain when it holds "x". The extension's case does not
  // matter. An unknown extension, as in "/a.weird", gives text/html, while a path with none gives
  // application/octet-stream.
  const Case cases[] = {
      {"/a.png", "\x89PNG\r\n\x1A\nrest", "image/png"},  {"/a.bin", "wOFFxxxx", "application/font-woff"},
      {"/a.txt", "  <HTML>", "text/html"},               {"/a.mjs", "x", "text/javascript"},
      {"/a.CSS", "x", "text/css"},                       {"/a.csv", "x", "text/csv"},
      {"/a.ico", "x", "image/vnd.microsoft.icon"},       {"/a.svg", "x", "image/svg+xml"},
      {"/a.txt", "x", "text/plain"},                     {"/a.rtf", "x", "application/rtf"},
      {"/a.mp4", "x", "video/mp4"},                      {"/a.bin", "x", "application/octet-stream"},
      {"/a.weird", "x", "text/html"},                    {"/a", "x", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path, c.bytes), c.type) << c.path;
}

TEST_F(EmbeddedTableTest, LookupIsExactAndDecompressesAfresh) {
  EXPECT_EQ(table_.lookup("/index.html"), std::string(kPage));
  // The table itself has no fallbacks: the leading "/" and the case must match. Trying other names
  // is left to serve_embedded.
  EXPECT_FALSE(table_.lookup("index.html"));
  EXPECT_FALSE(table_.lookup("/INDEX.HTML"));
  EXPECT_FALSE(table_.lookup("/broken.css"));
  // The damaged stream is left out of the list, so 8 files give 7 entries.
  EXPECT_EQ(table_.list_files().size(), files_.size() - 1);
  // An unknown file still gets the one global script hash; "/guide.html" adds its inline hash,
  // making 2.
  EXPECT_EQ(table_.csp_hashes("/unknown.html").size(), 1u);
  EXPECT_EQ(table_.csp_hashes("/guide.html").size(), 2u);
}

TEST(EmbeddedPolicy, HashesGoAfterSelfOfTheirDirective) {
  const CspHash hashes[] = {{CspHash::Kind::script, "'sha256-A'"}, {CspHash::Kind::style, "'sha256-B'"}};
  // A hash goes to the end of its directive, not straight after 'self': in style-src it follows
  // 'unsafe-inline'.
  EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-A'; style-src 'self' 'unsafe-inline' 'sha256-B'");
  EXPECT_EQ(policy_with_hashes("script-src 'self'", {}), "script-src 'self'");
}

// The table built into the program from the page, served with the program's own policy.
TEST(EmbeddedProgramPage, PageAndLicencesAreServed) {
  const auto& files = embedded_files();
  const auto policy = content_security_policy();
  for (const char* path : {"/", "/settings/about"}) {
    SCOPED_TRACE(path);
    const auto response = serve_embedded(files, path, policy, kAppOrigin);
    // value() throws if the page is missing from the table, so the test fails here instead of
    // comparing two empty results.
    EXPECT_EQ(response.body, files.lookup("/index.html").value());
    EXPECT_EQ(response.content_type, "text/html");
    const auto csp = header(response, "Content-Security-Policy");
    // Stops here when there is no policy, since the erase below would throw on text that holds no
    // hashes.
    ASSERT_NE(csp, "<absent>");
    // Every script file's hash is listed, each exactly the SHA-256 of the file as built.
    for (const auto& [key, bytes] : files.list_files()) {
      if (!key.ends_with(".js")) continue;
      // The space after 'self' shows that something follows it in the directive.
      EXPECT_NE(csp.find("script-src 'self' "), std::string::npos);
      EXPECT_NE(csp.find(sha256_source(bytes)), std::string::npos) << key;
    }
    // Apart from the hashes, the configured policy unchanged.
    std::string without = csp;
    for (const auto& hash : files.csp_hashes("/index.html")) {
      // 8 characters for the opening quote and "sha256-", 44 for 32 bytes in base64, and 1 for the
      // closing quote make 53.
      EXPECT_EQ(hash.source.size(), 53u);
      // Takes out the hash with the space before it, hence the + 1. A hash missing from the header
      // makes find return npos, and erase then throws.
      without.erase(without.find(std::string(" ") + std::string(hash.source)), hash.source.size() + 1);
    }
    EXPECT_EQ(without, policy);
  }
  const auto licences = serve_embedded(files, "/licenses.json", policy, kAppOrigin);
  EXPECT_EQ(licences.content_type, "application/json");
  EXPECT_EQ(header(licences, "Content-Security-Policy"), "<absent>");
  const auto list = nlohmann::json::parse(licences.body);
  // Must hold before the loop below, which reads each entry as an object.
  ASSERT_TRUE(list["packages"].is_array());
  EXPECT_FALSE(list["packages"].empty());
  for (const auto& package : list["packages"]) {
    // Packages refer to licence texts by id; an id without an entry in "texts" would leave a
    // package with no text to show.
    for (const auto& id : package["texts"]) EXPECT_TRUE(list["texts"].contains(id.get<std::string>())) << id;
  }
}

// The page loads nothing from another host: no style sheet or font of a hosted service.
TEST(EmbeddedPolicy, ProgramPolicyNamesNoOtherHost) {
  // The policy is compared whole, so a change to any directive has to be made here as well.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; frame-src 'none'; "
            "base-uri 'none'; form-action 'none'");
}

}  // namespace
}  // namespace tallyhand
