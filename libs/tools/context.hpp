// What an operation gets besides its input: the caller's approval of a write and the context of
// one call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tallyhand::store {
class BlobStore;
class WorkspaceDb;
struct DeviceIdentity;
struct OpAuthor;
}  // namespace tallyhand::store

namespace tallyhand::reports {
struct Template;
}

namespace tallyhand::tools {

// The record that a person asked for a write: the acting user's text exactly as the caller got
// it (the page's "user" argument). No check is made on it; an empty text is a valid approval.
// Reads never look at it.
class HumanApproval {
 public:
  explicit HumanApproval(std::string user) : user_(std::move(user)) {}

  const std::string& user() const noexcept { return user_; }

 private:
  std::string user_;
};

// The approving person as the author of the write's action: a user named by the approval's text.
store::OpAuthor author_of(const HumanApproval& approval);

// The built-in report templates: one shared, read-only list, parsed once per process by the
// caller and handed to every call.
using BuiltInTemplates = std::shared_ptr<const std::vector<reports::Template>>;

// The context of one call, built by the caller for that call from the open workspace. The
// caller holds the workspace mutex for the whole call; nothing here takes a lock.
struct ToolContext {
  store::WorkspaceDb& database;           // the open workspace's database
  store::BlobStore& blobs;                // the open workspace's blob store
  const store::DeviceIdentity& identity;  // what this computer signs its ops with
  BuiltInTemplates templates;             // may be null where no report operation runs
  std::uint64_t now_ms = 0;               // the time of the call, ms since 1970 (UTC)
};

// The system clock in whole milliseconds since 1970; 0 when the clock reads before 1970.
std::uint64_t clock_now_ms() noexcept;

}  // namespace tallyhand::tools
