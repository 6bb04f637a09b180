/*
 * Keeps a bounded, process-wide list of recent error codes behind one mutex and builds the JSON
 * failure value. Recording appends at the back and reading copies from the front, so codes come
 * out in the order they were recorded; both first empty a list whose lock was left broken.
 */
#include "desktop/shell/error_codes.hpp"

#include <deque>

#include <nlohmann/json.hpp>

#include "base/breakable_mutex.hpp"
#include "desktop/shell/clock.hpp"

namespace tallyhand {
namespace {

struct RecentList {
  base::BreakableMutex mutex;
  std::deque<RecentErrorCode> entries;
};

RecentList& recent_list() {
  static RecentList list;
  return list;
}

}  // namespace

nlohmann::json error_json(std::string_view code) {
  nlohmann::json value = nlohmann::json::object();
  value["code"] = std::string(code);
  return value;
}

void record_error_code_at(std::string_view code, std::uint64_t unix_seconds) noexcept {
  RecentList& list = recent_list();
  auto guard = list.mutex.lock();
  if (guard.was_broken()) {
    list.entries.clear();
    guard.clear_broken();
  }
  // At 20 entries the oldest goes first, so the append brings the list back to 20.
  if (list.entries.size() >= kRecentErrorCodes) list.entries.pop_front();
  // A deque of 20 small entries: the only failure would be an allocation failure, which ends
  // the process under noexcept rather than losing the list's consistency.
  list.entries.push_back(RecentErrorCode{unix_seconds, code});
}

void record_error_code(std::string_view code) noexcept { record_error_code_at(code, now_unix_seconds()); }

std::vector<RecentErrorCode> recent_error_codes() {
  RecentList& list = recent_list();
  auto guard = list.mutex.lock();
  if (guard.was_broken()) {
    list.entries.clear();
    guard.clear_broken();
  }
  return {list.entries.begin(), list.entries.end()};
}

void clear_recent_error_codes() {
  RecentList& list = recent_list();
  auto guard = list.mutex.lock();
  // Emptying is itself the repair, so the mark is cleared without a test.
  list.entries.clear();
  guard.clear_broken();
}

}  // namespace tallyhand
