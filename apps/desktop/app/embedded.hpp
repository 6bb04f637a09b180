// The page's files, compiled into the program Brotli-compressed, and how a request of the web
// view for a path of the program's own origin is answered from them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand {

// One file: its key ("/" and its path below the page's build folder) and its bytes as one
// Brotli stream.
struct EmbeddedFile {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

// One policy hash: "'sha256-<base64 of the digest>'".
struct CspHash {
  enum class Kind { script, style };
  Kind kind = Kind::script;
  std::string_view source;
};

// The table of files, looked up by exact key, and the policy hashes of their scripts.
class EmbeddedFiles {
 public:
  EmbeddedFiles(std::span<const EmbeddedFile> files, std::span<const CspHash> global_hashes,
                std::map<std::string, std::vector<CspHash>, std::less<>> inline_hashes);

  // The file's bytes, decompressed afresh into a new buffer; nothing when the key is not in the
  // table or its stream does not decompress.
  std::optional<std::string> lookup(std::string_view key) const;
  // Every key with its decompressed bytes (files whose stream is damaged are left out).
  std::vector<std::pair<std::string, std::string>> list_files() const;
  // The global script hashes, then the inline hashes of the HTML file `html_key`.
  std::vector<CspHash> csp_hashes(std::string_view html_key) const;

 private:
  std::map<std::string_view, std::span<const std::uint8_t>, std::less<>> files_;
  std::vector<CspHash> global_;
  std::map<std::string, std::vector<CspHash>, std::less<>> inline_;
};

// The table compiled into the program from the page's build output.
const EmbeddedFiles& embedded_files();

// Decompresses one Brotli stream; nothing when it is damaged.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored);

// One answer of the program's scheme.
struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
};

// The content type of a file: from a known signature of its bytes (PNG, WOFF, WOFF2, an HTML
// document), else from the extension of the requested path.
std::string content_type_for(std::string_view path, std::string_view bytes);

// `policy` with the hashes appended to the sources of script-src (style hashes to style-src).
std::string policy_with_hashes(std::string_view policy, std::span<const CspHash> hashes);

// Answers the request path (the address without origin; a query or fragment is dropped): one
// trailing "/" dropped, percent escapes decoded, "" meaning "index.html"; looked up as "/path",
// "/path.html", "/path/index.html", then "/index.html". An HTML file carries the policy with its
// hashes; every answer carries Access-Control-Allow-Origin with `origin`. 404 only when even
// "/index.html" is missing.
SchemeResponse serve_embedded(const EmbeddedFiles& files, std::string_view request_path, std::string_view policy,
                              std::string_view origin);

}  // namespace tallyhand
