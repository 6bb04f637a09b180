// The backups folder as the backup commands read it: file names (`parse_backup_file_name`), the
// newest backup (`newest_backup`) and the thinning out after a new backup (`prune_backups`), on a
// folder the target lays out from the input: files under any name (backup headers of this
// workspace or another, cut short, of another format, or any bytes) and folders.
//
// Properties: a name's created time, written again, is the name less a "+" and leading zeros;
// the newest backup is the largest time the entries' names carry; pruning succeeds, removes only
// regular files with the backup extension and this workspace's header, keeps the newest of them
// and at most one in each bucket, every one it keeps in a bucket but the newest; pruning again at
// the same time removes nothing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "byte_reader.hpp"
#include "fuzz_support.hpp"
#include "store/backup.hpp"
#include "workspace/backups_folder.hpp"

using namespace tallyhand;
namespace fs = std::filesystem;

namespace {

constexpr workspace::Id16 kOwn = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr workspace::Id16 kOther = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

std::uint64_t number(fuzz::ByteReader& in, std::size_t bytes) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < bytes; ++i) out = out << 8 | in.byte();
  return out;
}

std::string header(const workspace::Id16& workspace, std::uint64_t created) {
  store::BackupHeader fields;
  fields.created = created;
  std::copy(workspace.begin(), workspace.end(), fields.workspace_id.begin());
  const auto bytes = store::encode_backup_header(fields);
  return {bytes.begin(), bytes.end()};
}

// The name less a "+" before the digits and their leading zeros.
std::string plain_name(std::string_view name) {
  std::string digits(name.substr(9, name.size() - 13));
  if (digits.starts_with('+')) digits.erase(0, 1);
  const auto first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  return "veldmark-" + digits + ".vmk";
}

bool backup_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "vmk";
}

std::optional<std::pair<int, std::uint64_t>> bucket(std::uint64_t created, std::uint64_t now) {
  const std::uint64_t age = now > created ? now - created : 0;
  if (age < 604'800) return std::pair{0, created / 86'400};
  if (age < 3'024'000) return std::pair{1, created / 604'800};
  if (age < 34'560'000) return std::pair{2, created / 2'592'000};
  return std::nullopt;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2048) return 0;
  static const fs::path scratch = fuzz::scratch_folder("backup_listing");
  const fs::path folder = scratch / "backups";
  fs::remove_all(folder);
  fs::create_directory(folder);

  fuzz::ByteReader in(fuzz::Bytes(data, size));
  const std::uint64_t now = 1'750'000'000 + number(in, 2) * 3'600;
  std::map<std::string, std::uint64_t> candidates;  // name -> created
  std::set<std::string> others;
  const std::size_t count = in.pick(24);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t kind = in.pick(6);
    // Ages up to about 500 days, so that every bucket kind and the end of keeping are reached.
    const std::uint64_t created = now - std::min<std::uint64_t>(now, number(in, 2) * 720);
    std::string name;
    switch (in.pick(4)) {
      case 0: name = workspace::backup_file_name(created); break;
      case 1: name = workspace::backup_file_name(created) + in.text(4); break;
      default: name = in.text(40); break;
    }
    std::erase_if(name, [](char c) { return c == '/' || c == '\0'; });
    if (name.empty() || name == "." || name == ".." || candidates.contains(name) || others.contains(name)) continue;
    const fs::path path = folder / name;
    if (kind == 5) {
      fs::create_directory(path);
      others.insert(name);
      continue;
    }
    std::string content;
    switch (kind) {
      case 0: content = header(kOwn, created) + in.text(8); break;
      case 1: content = header(kOther, created); break;
      case 2: content = header(kOwn, created).substr(0, in.pick(store::kBackupHeaderSize)); break;
      case 3: content = header(kOwn, created); content[4] = static_cast<char>(2 + in.pick(8)); break;
      default: content = in.text(80); break;
    }
    std::ofstream(path, std::ios::binary) << content;
    if (kind == 0 && backup_extension(name)) {
      candidates.emplace(name, created);
    } else {
      others.insert(name);
    }
  }
  const std::string extra(fuzz::as_text(in.rest()).substr(0, 60));
  if (const auto parsed = workspace::parse_backup_file_name(extra)) {
    FUZZ_CHECK(plain_name(extra) == workspace::backup_file_name(*parsed));
  }

  std::optional<std::uint64_t> newest;
  for (const std::string& name : names_in(folder)) {
    if (const auto parsed = workspace::parse_backup_file_name(name)) {
      FUZZ_CHECK(plain_name(name) == workspace::backup_file_name(*parsed));
      FUZZ_CHECK(workspace::parse_backup_file_name(workspace::backup_file_name(*parsed)) == parsed);
      if (!newest || *newest < *parsed) newest = parsed;
    }
  }
  FUZZ_CHECK(workspace::newest_backup(folder) == newest);

  FUZZ_CHECK(workspace::prune_backups(folder, kOwn, now).has_value());
  const std::set<std::string> left = names_in(folder);
  for (const std::string& name : others) FUZZ_CHECK(left.contains(name));
  std::optional<std::pair<std::uint64_t, std::string>> newest_candidate;
  for (const auto& [name, created] : candidates) {
    // Newest first, ties by path: the newest is the largest time, then the smallest name.
    if (!newest_candidate || created > newest_candidate->first ||
        (created == newest_candidate->first && name < newest_candidate->second)) {
      newest_candidate = std::pair{created, name};
    }
  }
  if (newest_candidate) FUZZ_CHECK(left.contains(newest_candidate->second));
  std::set<std::pair<int, std::uint64_t>> taken;
  if (newest_candidate) {
    if (const auto first = bucket(newest_candidate->first, now)) taken.insert(*first);
  }
  for (const auto& [name, created] : candidates) {
    if (!left.contains(name) || name == newest_candidate->second) continue;
    const auto kept = bucket(created, now);
    FUZZ_CHECK(kept.has_value());
    FUZZ_CHECK(taken.insert(*kept).second);
  }
  FUZZ_CHECK(workspace::prune_backups(folder, kOwn, now).has_value());
  FUZZ_CHECK(names_in(folder) == left);
  return 0;
}
