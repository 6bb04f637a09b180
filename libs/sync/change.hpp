// Membership changes: the five kinds of step a link of the membership chain records, their
// written form and their reader.
//
// Written form: a map of one entry whose key is the kind's name ("Genesis", "DeviceAdded",
// "DeviceRevoked", "RoleSet", "EpochRotated") and whose value is the map of the kind's fields in
// declaration order; an absent optional field is left out and the map is one shorter. Byte fields
// are arrays of integers, a role its name as text, "wraps" an array of [device id, keyring] pairs.
//
// Reading (inside a link, cbor.hpp's rules throughout): the change's head is a definite map of
// exactly one entry (tags before it skipped), or a text string that is the kind's name, in which
// case the next item of the input is the kind's fields. The name is a text or byte string equal
// to one of the five names. The fields are a map or an array, definite or not, with no tag in
// front of them: in a map unknown keys are skipped (also when repeated) and a known key twice is
// refused; an array holds the fields in declaration order, the optional last one may be left off
// and elements past the fields are skipped. An optional field holding null or undefined is
// absent. A role is one of the four names as a definite text, or a definite map whose first key
// is such a name (its value and any further entries are skipped). "wraps" is an array of pairs
// (an empty byte string reads as no pairs); a pair is an array of at least 2 elements, the rest
// skipped. The change takes one level of the nesting limit and its fields another.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "sync/error.hpp"
#include "sync/wire.hpp"

namespace tallyhand::sync {

class CborIn;
class CborOut;

enum class Role : std::uint8_t { owner, admin, staff, read_only };

// "owner", "admin", "staff", "read_only".
std::string_view role_name(Role role) noexcept;

struct Genesis {
  Id16 workspace{};
  Id16 device{};
  Bytes32 sign{};
  Bytes32 wrap{};
  Bytes32 recovery{};
  friend bool operator==(const Genesis&, const Genesis&) = default;
};

struct DeviceAdded {
  Id16 device{};
  Bytes32 sign{};
  Bytes32 wrap{};
  std::optional<Role> role;  // absent: the chain rules give staff
  friend bool operator==(const DeviceAdded&, const DeviceAdded&) = default;
};

struct DeviceRevoked {
  Id16 device{};
  std::uint64_t cut = 0;
  std::optional<std::uint64_t> derived_cut;  // absent: `cut` holds for the derived stream too
  friend bool operator==(const DeviceRevoked&, const DeviceRevoked&) = default;
};

struct RoleSet {
  Id16 device{};
  Role role = Role::staff;
  std::uint64_t cut = 0;
  std::optional<std::uint64_t> derived_cut;
  friend bool operator==(const RoleSet&, const RoleSet&) = default;
};

struct Wrap {
  Id16 device{};
  std::vector<std::uint8_t> keyring;  // a sealed keyring (keyring.hpp)
  friend bool operator==(const Wrap&, const Wrap&) = default;
};

struct EpochRotated {
  std::uint32_t epoch = 0;
  std::vector<Wrap> wraps;
  friend bool operator==(const EpochRotated&, const EpochRotated&) = default;
};

using Change = std::variant<Genesis, DeviceAdded, DeviceRevoked, RoleSet, EpochRotated>;

// The written form of the change. Never fails.
std::vector<std::uint8_t> encode_change(const Change& change);
void write_change(CborOut& out, const Change& change);

// Reads one change from the front of the bytes (as it stands inside a link).
std::expected<Change, SyncError> decode_change(std::span<const std::uint8_t> bytes);

namespace detail {
// Reads a change from the reader's position; a refusal fails the reader.
Change read_change(CborIn& in);
}  // namespace detail

}  // namespace tallyhand::sync
