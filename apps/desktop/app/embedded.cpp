/*
 * Answers page requests from a table of Brotli-compressed files held in memory. serve_embedded
 * turns the request path into a list of candidate keys, takes the first that decompresses, derives
 * a content type from its bytes and the path, and for HTML adds the policy extended with that
 * page's hashes. Nothing is cached: each lookup decompresses the file again.
 */
#include "desktop/app/embedded.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <brotli/decode.h>

namespace tallyhand {

EmbeddedFiles::EmbeddedFiles(std::span<const EmbeddedFile> files, std::span<const CspHash> global_hashes,
                             std::map<std::string, std::vector<CspHash>, std::less<>> inline_hashes)
    : global_(global_hashes.begin(), global_hashes.end()), inline_(std::move(inline_hashes)) {
  // The bytes go in still compressed; damage in one of them shows only when that file is looked
  // up.
  for (const auto& file : files) files_.emplace(file.key, file.stored);
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  // The compressed size is only a first guess at the length; the string grows past it as needed.
  out.reserve(stored.size());
  std::array<std::uint8_t, 4096> buffer{};
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round hands the decoder an empty 4,096-byte buffer and appends just the part it filled. A
  // 10,000-byte file thus takes at least three rounds. All the input is there from the start, so a
  // request for more input ends the loop as a failure.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that ends early (NEEDS_MORE_INPUT) or is damaged counts as missing.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::string> EmbeddedFiles::lookup(std::string_view key) const {
  const auto found = files_.find(key);
  if (found == files_.end()) return std::nullopt;
  return brotli_decompress(found->second);
}

std::vector<std::pair<std::string, std::string>> EmbeddedFiles::list_files() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, stored] : files_) {
    // An entry that does not decompress is left out of the list, just as lookup reports it
    // missing.
    if (auto bytes = brotli_decompress(stored)) out.emplace_back(std::string(key), std::move(*bytes));
  }
  return out;
}

std::vector<CspHash> EmbeddedFiles::csp_hashes(std::string_view html_key) const {
  // The hashes shared by all pages come first, then those of this page; a key with no entry of its
  // own still gets the shared ones.
  std::vector<CspHash> out = global_;
  if (const auto found = inline_.find(html_key); found != inline_.end()) {
    out.insert(out.end(), found->second.begin(), found->second.end());
  }
  return out;
}

namespace {

// Skips a UTF-8 byte order mark and leading white space, then compares without regard to case.
bool starts_with_html(std::string_view bytes) {
  std::size_t i = 0;
  if (bytes.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
  std::string head;
  // Fourteen characters are enough for the longer of the two prefixes, "<!doctype html", so a
  // large file is not lowercased in full.
  for (std::size_t j = i; j < bytes.size() && head.size() < 14; ++j) {
    head += static_cast<char>(std::tolower(static_cast<unsigned char>(bytes[j])));
  }
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text: "%41" becomes "A", while "%4" and "%zz" are copied
    // through unchanged. Decoded characters are not scanned again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// The bytes are judged before the extension. This matters when index.html answers for another
// path: "settings" has no dot and would otherwise become application/octet-stream, but its HTML
// start makes it text/html.
std::string content_type_for(std::string_view path, std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (bytes.starts_with("wOFF") || bytes.starts_with("wOF2")) return "application/font-woff";
  if (starts_with_html(bytes)) return "text/html";
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension;
  for (const char c : path.substr(dot + 1)) extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"html", "text/html"},
      {"csv", "text/csv"},
      {"ico", "image/vnd.microsoft.icon"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"rtf", "application/rtf"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
  }};
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return std::string(type);
  }
  // An extension that is not in the table falls back to HTML, unlike a path without a dot.
  return "text/html";
}

std::string policy_with_hashes(std::string_view policy, std::span<const CspHash> hashes) {
  std::string out;
  std::size_t start = 0;
  // Splits at semicolons and rejoins with "; ", dropping empty pieces, so "a;;b;" comes out as "a;
  // b".
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    while (directive.starts_with(' ')) directive.remove_prefix(1);
    std::string written(directive);
    const auto name = directive.substr(0, directive.find(' '));
    for (const auto& hash : hashes) {
      const bool script = hash.kind == CspHash::Kind::script;
      // A hash goes only to the directive of its kind and is never given a new one: in a policy
      // without style-src, style hashes are dropped.
      if ((script && name == "script-src") || (!script && name == "style-src")) {
        written += ' ';
        written += hash.source;
      }
    }
    if (!written.empty()) {
      if (!out.empty()) out += "; ";
      out += written;
    }
    if (end == policy.size()) break;
    start = end + 1;
  }
  return out;
}

SchemeResponse serve_embedded(const EmbeddedFiles& files, std::string_view request_path, std::string_view policy,
                              std::string_view origin) {
  std::string_view raw = request_path;
  // The query and fragment are cut off before decoding, so an encoded "%3F" stays part of the path
  // as a question mark.
  if (const auto cut = raw.find_first_of("?#"); cut != std::string_view::npos) raw = raw.substr(0, cut);
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  // "/" has already lost its slash and arrives here empty; "//" arrives as "/". Both mean the
  // start page.
  if (path.empty() || path == "/") {
    path = "index.html";
  } else if (path.starts_with('/')) {
    path.erase(0, 1);
  }

  // The order goes from exact to general. "/docs/" tries "/docs", "/docs.html" and
  // "/docs/index.html", then "/index.html", so an unknown path gets the start page and not an
  // error.
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              std::string("/index.html")};
  SchemeResponse response;
  for (const auto& key : candidates) {
    auto bytes = files.lookup(key);
    if (!bytes) continue;
    response.content_type = content_type_for(path, *bytes);
    // The test is on the key that was found, not on the requested path, so a page reached through
    // a fallback also carries the policy, with the hashes that belong to it.
    if (key.ends_with(".html")) {
      const auto hashes = files.csp_hashes(key);
      response.headers.emplace_back("Content-Security-Policy", policy_with_hashes(policy, hashes));
    }
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    response.body = std::move(*bytes);
    return response;
  }
  // Reached only when "/index.html" itself is absent or does not decompress, since it is a
  // candidate for every request.
  response.status = 404;
  response.content_type = "text/plain";
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  return response;
}

}  // namespace tallyhand
