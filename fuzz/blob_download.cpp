// A blob's file as the relay answers it to "/blobs/get/", taken in by the blob store
// (store::receive_blob_file), on any bytes: the relay's bytes as they are, or a real file of the
// workspace with bytes changed, cut or added by the input.
//
// Properties: a file is kept only when it reads back as the blob whose id it was asked for (its
// content hashes to the id); a refused file leaves nothing, neither at the blob's path nor in the
// store's tmp folder; the real file, unchanged, is always kept; how the bytes were cut into
// pieces on the way changes nothing.
#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "base/files.hpp"
#include "crypto/key.hpp"
#include "fuzz_support.hpp"
#include "store/blob.hpp"

using namespace tallyhand;

namespace {

struct Stores {
  std::filesystem::path root = fuzz::scratch_folder("blob_download");
  std::array<std::uint8_t, 32> key_bytes = [] {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(7);
    return bytes;
  }();
  crypto::SymmetricKey key = crypto::SymmetricKey::copy_of(key_bytes);
  store::BlobStore source = *store::open_blob_store(root / "source", key);
  store::BlobStore target = *store::open_blob_store(root / "target", key);
  std::string content = std::string(70'000, 'x') + "the end of a statement";
  std::string id = *store::put_blob(source, fuzz::as_bytes(content));
  std::vector<std::uint8_t> file = *base::read_file(store::blob_path(source, id));
};

Stores& stores() {
  static Stores made;
  return made;
}

bool tmp_is_empty(const store::BlobStore& store) {
  return std::filesystem::is_empty(store.dir() / "tmp");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 1 << 18) return 0;
  Stores& s = stores();
  const std::size_t piece = 1 + data[1] * 97;
  const fuzz::Bytes input(data + 2, size - 2);
  std::vector<std::uint8_t> answer;
  if (data[0] % 2 == 0) {
    answer.assign(input.begin(), input.end());
  } else {
    // The real file, then each three bytes of input: an offset (two bytes) and a byte to xor
    // there; a zero xor cuts the file at that offset, a last odd byte is added at the end.
    answer = s.file;
    for (std::size_t i = 0; i + 3 <= input.size(); i += 3) {
      const std::size_t at = (input[i] | input[i + 1] << 8) % (answer.size() + 1);
      if (input[i + 2] == 0) {
        answer.resize(at);
      } else if (at < answer.size()) {
        answer[at] ^= input[i + 2];
      }
    }
    if (input.size() % 3 == 1) answer.push_back(input.back());
  }

  const std::filesystem::path stored = store::blob_path(s.target, s.id);
  auto incoming = store::receive_blob_file(s.target, s.id);
  FUZZ_CHECK(incoming.has_value());
  for (std::size_t at = 0; at < answer.size(); at += piece) {
    const std::size_t length = std::min(piece, answer.size() - at);
    FUZZ_CHECK(incoming->write(std::span(answer.data() + at, length)).has_value());
  }
  auto kept = incoming->keep();
  incoming = std::unexpected(store::StoreError::blob_corrupt());  // the value goes: nothing left
  if (answer == s.file) FUZZ_CHECK(kept.has_value());
  if (kept) {
    FUZZ_CHECK(*kept == s.content.size());
    const auto read = store::read_blob(s.target, s.id);
    FUZZ_CHECK(read.has_value() && base::blake3_hex(*read) == s.id);
    std::filesystem::remove(stored);
  } else {
    FUZZ_CHECK(kept.error().kind() == store::StoreError::Kind::blob_corrupt);
    FUZZ_CHECK(!std::filesystem::exists(stored));
  }
  FUZZ_CHECK(tmp_is_empty(s.target));
  return 0;
}
