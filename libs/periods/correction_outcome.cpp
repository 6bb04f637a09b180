#include "periods/correction_outcome.hpp"

#include <nlohmann/json.hpp>

#include "store/blob.hpp"

namespace tallyhand::periods {

using nlohmann::json;

void name_snapshot_blobs(std::span<const std::string> ids, json& group) {
  if (ids.size() == 1) {
    group["snapshot_blob"] = ids.front();
  } else {
    group["snapshot_blobs"] = ids;
  }
}

std::optional<std::vector<std::string>> snapshot_blob_ids(const json& group) {
  if (!group.is_object()) return std::nullopt;
  const auto read = [](const json& member) {
    return member.is_string() ? store::parse_blob_id(member.get_ref<const std::string&>()) : std::nullopt;
  };
  if (const auto all = group.find("snapshot_blobs"); all != group.end()) {
    if (!all->is_array() || all->empty()) return std::nullopt;
    std::vector<std::string> ids;
    for (const json& member : *all) {
      auto id = read(member);
      if (!id) return std::nullopt;
      ids.push_back(std::move(*id));
    }
    return ids;
  }
  const auto one = group.find("snapshot_blob");
  if (one == group.end()) return std::nullopt;
  auto id = read(*one);
  if (!id) return std::nullopt;
  return std::vector<std::string>{std::move(*id)};
}

}  // namespace tallyhand::periods
