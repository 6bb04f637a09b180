// `tallyhand::devices::Linking`: what this computer keeps between the device commands while an
// invitation or a join is under way. Four fields, each behind a lock of its own and each empty
// at start. The device commands take the workspace lock first, then the fields they need in
// the order declared here.
//
// Secrets and seeds wipe themselves when a field is overwritten or emptied. A field whose lock
// was left broken by a holder interrupted by an exception is treated as empty on its next lock:
// its content is dropped (and wiped) and the mark cleared.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/breakable_mutex.hpp"
#include "base/secret.hpp"
#include "sync/join_records.hpp"
#include "workspace/open.hpp"

namespace tallyhand::devices {

// The join request the relay handed over for the pending invitation: the joining computer's
// whole join message (its invite id and proof are checked again at the confirmation).
using JoinRequest = sync::JoinMessage;

// The role (its number: owner 0, admin 1, staff 2, read_only 3) and the optional display name
// (already trimmed) of the invited computer.
struct InviteDetails {
  std::uint8_t role = 0;
  std::optional<std::string> name;
};

// A join started on this computer with an invite code.
struct PendingJoin {
  base::Secret invite_secret;  // 16 bytes
  base::SecretKey32 signing_seed;
  base::SecretKey32 encryption_seed;
  workspace::Id16 device_id{};
};

// One field: an optional value behind its own breakable lock.
template <typename T>
class LinkingField {
 public:
  class [[nodiscard]] Guard {
   public:
    std::optional<T>& operator*() noexcept { return *value_; }
    std::optional<T>* operator->() noexcept { return value_; }

   private:
    friend class LinkingField;
    explicit Guard(LinkingField& field) : guard_(field.mutex_), value_(&field.value_) {
      if (guard_.was_broken()) {
        value_->reset();
        guard_.clear_broken();
      }
    }
    base::BreakableMutex::Guard guard_;
    std::optional<T>* value_;
  };

  Guard lock() { return Guard(*this); }
  bool is_broken() const noexcept { return mutex_.is_broken(); }

 private:
  base::BreakableMutex mutex_;
  std::optional<T> value_;
};

struct Linking {
  LinkingField<base::Secret> pending_invite;  // the 16-byte secret of the invitation issued here
  LinkingField<JoinRequest> join_request;
  LinkingField<InviteDetails> invite_details;
  LinkingField<PendingJoin> pending_join;
};

}  // namespace tallyhand::devices
