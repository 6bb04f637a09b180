// Backup files: the header and chunk reader over raw bytes, and the entry stream inside a file
// that the target seals as a writer would, so that the entry framing, the database copy and the
// blob entries of a restore are reached.
//
// The first byte picks the form: even, the rest is the file as it stands; odd, the rest is the
// plaintext entry stream (with bit 1 set, after a valid "workspace.db" entry that holds a real
// database copy), sealed in chunks under the backup key.
//
// Properties: a file that restores has checked out whole first, gives back its header and the
// entry count it checked; a restore that fails leaves no database, staged file or blob behind.
#include <fstream>

#include "crypto/key.hpp"
#include "fuzz_support.hpp"
#include "store/backup.hpp"
#include "store/blob.hpp"
#include "store/chunk_stream.hpp"
#include "store/db.hpp"
#include "store/export.hpp"
#include "store/schema.hpp"

using namespace tallyhand;
namespace fs = std::filesystem;

namespace {

std::array<std::uint8_t, 32> key_of(std::uint8_t tag) {
  std::array<std::uint8_t, 32> key{};
  key.fill(tag);
  return key;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

void put_entry(std::vector<std::uint8_t>& out, std::string_view name, std::span<const std::uint8_t> content) {
  out.push_back(static_cast<std::uint8_t>(name.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(content.size() >> shift));
  out.insert(out.end(), content.begin(), content.end());
}

struct Setting {
  fs::path folder = fuzz::scratch_folder("backup");
  crypto::SymmetricKey workspace_key = crypto::SymmetricKey::copy_of(key_of(5));
  store::BackupHeader header;
  std::vector<std::uint8_t> database;  // a database copy keyed with the backup key
  std::optional<store::BlobStore> blobs;

  Setting() {
    header.schema = store::kSchemaVersion;
    header.created = 1'700'000'000;
    header.workspace_id.fill(0x5A);
    header.salt.fill(0x33);
    const crypto::SymmetricKey backup_key = store::derive_backup_key(header, workspace_key);
    {
      auto source = store::create_workspace_db(folder / "source.db", key_of(9));
      FUZZ_CHECK(source.has_value());
      FUZZ_CHECK(store::export_database(*source, folder / "copy.db", backup_key.bytes(), "ws_").has_value());
    }
    database = read_file(folder / "copy.db");
    FUZZ_CHECK(!database.empty());
    fs::remove(folder / "source.db");
    fs::remove(folder / "copy.db");
    auto store = store::open_blob_store(folder / "restored" / "blobs", workspace_key);
    FUZZ_CHECK(store.has_value());
    blobs.emplace(std::move(*store));
  }

  // The header, the nonce prefix and the plaintext sealed in chunks.
  std::vector<std::uint8_t> sealed(std::span<const std::uint8_t> plaintext) const {
    const auto header_bytes = store::encode_backup_header(header);
    const crypto::SymmetricKey key = store::derive_backup_key(header, workspace_key);
    std::array<std::uint8_t, store::kNoncePrefixSize> prefix{};
    prefix.fill(0x42);
    std::vector<std::uint8_t> out(header_bytes.begin(), header_bytes.end());
    out.insert(out.end(), prefix.begin(), prefix.end());
    std::size_t offset = 0;
    std::uint32_t index = 0;
    do {
      const std::size_t length = std::min(store::kChunkPlainSize, plaintext.size() - offset);
      const bool last = offset + length == plaintext.size();
      const std::size_t at = out.size();
      out.resize(at + length + store::kChunkTagSize);
      store::seal_chunk(key, prefix, index++, last, header_bytes, plaintext.subspan(offset, length), out.data() + at);
      offset += length;
    } while (offset < plaintext.size());
    return out;
  }
};

// The files under the folder, at any depth; with `remove`, removed as well.
std::size_t files_under(const fs::path& folder, bool remove = false) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    ++count;
    if (remove) fs::remove(it->path(), error);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 256 * 1024) return 0;
  static const Setting setting;
  const fs::path file = setting.folder / "in.vmk";
  const fs::path target = setting.folder / "restored" / "workspace.db";
  const fs::path scratch = setting.folder / "restored" / "scratch";

  const fuzz::Bytes rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    write_file(file, rest);
  } else {
    std::vector<std::uint8_t> plaintext;
    if (data[0] & 2) put_entry(plaintext, "workspace.db", setting.database);
    plaintext.insert(plaintext.end(), rest.begin(), rest.end());
    write_file(file, setting.sealed(plaintext));
  }

  const auto checked = store::read_backup_header(file, setting.workspace_key);
  static const std::array<std::uint8_t, 32> new_key = key_of(0xC0);
  const auto restored = store::restore_backup(file, setting.workspace_key, target, new_key, *setting.blobs, scratch);
  if (restored) {
    FUZZ_CHECK(checked.has_value() && *checked >= 1);
    FUZZ_CHECK(data[0] % 2 == 0 || *restored == setting.header);
    FUZZ_CHECK(fs::exists(target));
  } else {
    FUZZ_CHECK(!restored.error().message().empty());
    FUZZ_CHECK(!fs::exists(target));
    FUZZ_CHECK(files_under(scratch) == 0);
    FUZZ_CHECK(files_under(setting.folder / "restored" / "blobs") == 0);
  }
  // Back to an empty target for the next input.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(target.string() + suffix);
  files_under(setting.folder / "restored" / "blobs", true);
  return 0;
}
