// blob-put FOLDER KEYHEX64 FILE / blob-get FOLDER KEYHEX64 ID: store a file in the encrypted blob
// store on FOLDER, or read one back, with the 32-byte store key given as 64 hex digits (the key
// the store derives its file and name keys from).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "base/encoding.hpp"
#include "base/files.hpp"
#include "base/secret.hpp"
#include "command.hpp"
#include "crypto/key.hpp"
#include "store/blob.hpp"

namespace tallyhand::dev {
namespace {
// The store on `folder` under the key in `key_hex`; nothing (after the usage text) for a bad key.
std::optional<std::expected<store::BlobStore, store::StoreError>> open_store(const std::string& folder,
                                                                            const std::string& key_hex,
                                                                            std::string_view usage_text) {
  base::SecretKey32 key;
  if (!base::hex_decode_to(key_hex, key.mutable_bytes())) {
    fmt::print(stderr, "tallyhand-dev: the key must be 64 hexadecimal digits\n");
    usage(usage_text);
    return std::nullopt;
  }
  return store::open_blob_store(folder, crypto::SymmetricKey::copy_of(key.bytes()));
}

int run_blob_put(std::span<const std::string> args) {
  constexpr std::string_view kBlobUsage = "blob-put FOLDER KEYHEX64 FILE";
  if (args.size() != 3) return usage(kBlobUsage);
  auto opened = open_store(args[0], args[1], kBlobUsage);
  if (!opened) return 2;
  if (!*opened) return failed(opened->error().message());
  const store::BlobStore& blobs = **opened;

  auto content = base::read_file(args[2]);
  if (!content) return failed(fmt::format("cannot read \"{}\": {}", args[2], content.error().message()));
  auto id = store::put_blob(blobs, *content);
  if (!id) return failed(id.error().message());

  const std::filesystem::path path = store::blob_path(blobs, *id);
  std::error_code error;
  const auto stored = std::filesystem::file_size(path, error);
  if (error) return failed(fmt::format("cannot read the size of \"{}\": {}", path.string(), error.message()));
  fmt::print("{} {} {}\n", *id, path.lexically_relative(blobs.dir()).string(), stored);
  return 0;
}

int run_blob_get(std::span<const std::string> args) {
  constexpr std::string_view kBlobUsage = "blob-get FOLDER KEYHEX64 ID";
  if (args.size() != 3) return usage(kBlobUsage);
  const auto id = store::parse_blob_id(args[2]);
  if (!id) {
    fmt::print(stderr, "tallyhand-dev: a blob id is 64 lower-case hexadecimal digits\n");
    return usage(kBlobUsage);
  }
  auto opened = open_store(args[0], args[1], kBlobUsage);
  if (!opened) return 2;
  if (!*opened) return failed(opened->error().message());

  auto content = store::read_blob(**opened, *id);
  if (!content) return failed(content.error().message());
  if (!content->empty() && std::fwrite(content->data(), 1, content->size(), stdout) != content->size()) {
    return failed("cannot write the content to standard output");
  }
  if (std::fflush(stdout) != 0) return failed("cannot write the content to standard output");
  return 0;
}

const Registration put_registration{
    {"blob-put", "stores FILE in the blob store on FOLDER (KEYHEX64: the store key) and prints id, path and size",
     run_blob_put}};
const Registration get_registration{
    {"blob-get", "writes the content of the blob ID in the store on FOLDER (KEYHEX64: the store key) to stdout",
     run_blob_get}};

}  // namespace
}  // namespace tallyhand::dev
