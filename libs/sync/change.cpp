/*
 * Turns membership changes into CBOR and back. `write_change` emits a map of one entry, from the
 * kind's name to a map of its fields. `read_change` takes that form or the name followed by the
 * fields, `read_kind` picks the struct, and `read_fields` walks the fields and calls back for each
 * value. Refusals are not returned on the way: they stay in the shared CborIn while the functions
 * go on with placeholder values, so a result means something only if ok() still holds at the end,
 * as `decode_change` checks.
 */
#include "sync/change.hpp"

#include <array>
#include <bitset>

#include "sync/cbor.hpp"

namespace tallyhand::sync {
namespace {

// The position is the enumerator's value: `role_name` indexes with the role and `role_of` casts
// the index back, so the order must match Role.
constexpr std::array<std::string_view, 4> kRoleNames = {"owner", "admin", "staff", "read_only"};
// The position is the alternative's index in Change, used by `write_change`, and also the case
// number in `read_kind`; reordering one means reordering the others.
constexpr std::array<std::string_view, 5> kKindNames = {"Genesis", "DeviceAdded", "DeviceRevoked", "RoleSet",
                                                        "EpochRotated"};

struct FieldSpec {
  std::string_view name;
  // An optional field may be left out or null; a required one that is missing fails the reader.
  bool optional = false;
};

// In these tables the position of a field is its place in the array form and its case number in
// `read_kind`. An optional field has to come last, because the array form stops at the first
// missing element.
constexpr std::array<FieldSpec, 5> kGenesisFields = {
    {{"workspace"}, {"device"}, {"sign"}, {"wrap"}, {"recovery"}}};
constexpr std::array<FieldSpec, 4> kDeviceAddedFields = {{{"device"}, {"sign"}, {"wrap"}, {"role", true}}};
constexpr std::array<FieldSpec, 3> kDeviceRevokedFields = {{{"device"}, {"cut"}, {"derived_cut", true}}};
constexpr std::array<FieldSpec, 4> kRoleSetFields = {{{"device"}, {"role"}, {"cut"}, {"derived_cut", true}}};
constexpr std::array<FieldSpec, 2> kEpochRotatedFields = {{{"epoch"}, {"wraps"}}};

void write_role(CborOut& out, Role role) { out.text(role_name(role)); }

std::optional<Role> role_of(std::string_view name) {
  for (std::size_t i = 0; i < kRoleNames.size(); ++i) {
    if (name == kRoleNames[i]) return static_cast<Role>(i);
  }
  return std::nullopt;
}

// Accepts the role as a text or as a map. A byte string matches neither branch, so it leaves
// `role` empty and fails, as an unknown name does.
Role read_role(CborIn& in) {
  const std::uint8_t major = in.peek_major_after_tags();
  std::optional<Role> role;
  if (major == 3) {
    role = role_of(in.read_key());
  } else if (major == 5) {
    // A map naming the role by its first key; that key's value and any further entries are
    // skipped.
    CborIn::Items entries = in.enter_map();
    // `more` has to be called before the key is read; an empty map is refused here along with an
    // indefinite one.
    if (entries.indefinite || !in.more(entries)) {
      in.fail();
    } else {
      role = role_of(in.read_key());
      in.skip();
      in.skip_rest_of_map(entries);
    }
    in.leave();
  }
  if (!role) {
    in.fail();
    return Role::staff;
  }
  return *role;
}

std::vector<Wrap> read_wraps(CborIn& in) {
  std::vector<Wrap> wraps;
  // An empty byte string stands for no wraps; one with content fails the reader.
  if (in.peek_major_after_tags() == 2) {
    if (!in.read_bytes().empty()) in.fail();
    return wraps;
  }
  CborIn::Items pairs = in.enter_array();
  while (in.more(pairs)) {
    Wrap wrap;
    CborIn::Items pair = in.enter_array();
    // A pair with fewer than two elements is refused, while anything after the second is skipped
    // below, so three elements read as the first two.
    if (!in.more(pair)) in.fail();
    in.read_fixed_bytes(wrap.device);
    if (!in.more(pair)) in.fail();
    wrap.keyring = in.read_bytes();
    in.skip_rest_of_array(pair);
    in.leave();
    // Leaves before the push, so a wrap that was read only in part never enters the list.
    if (!in.ok()) break;
    wraps.push_back(std::move(wrap));
  }
  in.leave();
  return wraps;
}

// Reads the fields item of a kind, in its map or array form; `read_field(i)` reads the value of
// field i, `absent(i)` marks an optional field left out or null.
template <std::size_t N, class Read, class Absent>
void read_fields(CborIn& in, const std::array<FieldSpec, N>& specs, Read read_field, Absent absent) {
  // Has to come before the peek below, which consumes tags and would let a tagged fields item pass
  // unnoticed.
  if (in.at_tag()) {
    in.fail();
    return;
  }
  auto read_value = [&](std::size_t i) {
    // Null is taken only for optional fields. In a required one it reaches the field's own reader,
    // which refuses it as the wrong type.
    if (specs[i].optional && in.take_null_or_undefined()) {
      absent(i);
    } else {
      read_field(i);
    }
  };
  const std::uint8_t major = in.peek_major_after_tags();
  if (major == 5) {
    std::bitset<N> seen;
    CborIn::Items entries = in.enter_map();
    while (in.more(entries)) {
      const std::string_view key = in.read_key();
      std::size_t field = N;
      for (std::size_t i = 0; i < N; ++i) {
        if (key == specs[i].name) field = i;
      }
      // An unknown key is skipped together with its value, so a record with additional fields
      // still reads.
      if (field == N) {
        in.skip();
        continue;
      }
      // A known key given twice is refused: two `cut` entries fail the reader instead of the later
      // one winning.
      if (seen.test(field)) in.fail();
      seen.set(field);
      read_value(field);
    }
    in.leave();
    // Fields may come in any order in the map form, so what is missing is known only after the
    // last entry.
    for (std::size_t i = 0; i < N; ++i) {
      if (seen.test(i)) continue;
      if (!specs[i].optional) in.fail();
      absent(i);
    }
    return;
  }
  if (major == 4) {
    // Here position alone names the field. For DeviceRevoked, an id and 7 give cut 7 and no
    // derived cut; an id alone fails, because the cut is required.
    CborIn::Items elements = in.enter_array();
    for (std::size_t i = 0; i < N; ++i) {
      if (!in.more(elements)) {
        if (!specs[i].optional) in.fail();
        absent(i);
        // Stopping is enough: either the missing field was the optional last one, or the reader
        // has already failed.
        break;
      }
      read_value(i);
    }
    in.skip_rest_of_array(elements);
    in.leave();
    return;
  }
  in.fail();
}

Change read_kind(CborIn& in, std::string_view name) {
  std::size_t kind = kKindNames.size();
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (name == kKindNames[i]) kind = i;
  }
  switch (kind) {
    case 0: {
      Genesis g;
      read_fields(
          in, kGenesisFields,
          [&](std::size_t i) {
            switch (i) {
              case 0: in.read_fixed_bytes(g.workspace); break;
              case 1: in.read_fixed_bytes(g.device); break;
              case 2: in.read_fixed_bytes(g.sign); break;
              case 3: in.read_fixed_bytes(g.wrap); break;
              default: in.read_fixed_bytes(g.recovery); break;
            }
          },
          [](std::size_t) {});
      return g;
    }
    case 1: {
      DeviceAdded d;
      read_fields(
          in, kDeviceAddedFields,
          [&](std::size_t i) {
            switch (i) {
              case 0: in.read_fixed_bytes(d.device); break;
              case 1: in.read_fixed_bytes(d.sign); break;
              case 2: in.read_fixed_bytes(d.wrap); break;
              default: d.role = read_role(in); break;
            }
          },
          [&](std::size_t) { d.role.reset(); });
      return d;
    }
    case 2: {
      DeviceRevoked r;
      read_fields(
          in, kDeviceRevokedFields,
          [&](std::size_t i) {
            switch (i) {
              case 0: in.read_fixed_bytes(r.device); break;
              case 1: r.cut = in.read_uint(64); break;
              default: r.derived_cut = in.read_uint(64); break;
            }
          },
          [&](std::size_t) { r.derived_cut.reset(); });
      return r;
    }
    case 3: {
      RoleSet s;
      read_fields(
          in, kRoleSetFields,
          [&](std::size_t i) {
            switch (i) {
              case 0: in.read_fixed_bytes(s.device); break;
              case 1: s.role = read_role(in); break;
              case 2: s.cut = in.read_uint(64); break;
              default: s.derived_cut = in.read_uint(64); break;
            }
          },
          [&](std::size_t) { s.derived_cut.reset(); });
      return s;
    }
    case 4: {
      EpochRotated e;
      read_fields(
          in, kEpochRotatedFields,
          [&](std::size_t i) {
            if (i == 0) {
              // The cast loses nothing, since read_uint(32) refuses larger values.
              e.epoch = static_cast<std::uint32_t>(in.read_uint(32));
            } else {
              e.wraps = read_wraps(in);
            }
          },
          [](std::size_t) {});
      return e;
    }
    default:
      in.fail();
      // Only a placeholder to have something to return; the reader has failed, so it must not be
      // used.
      return Genesis{};
  }
}

}  // namespace

std::string_view role_name(Role role) noexcept { return kRoleNames[static_cast<std::size_t>(role)]; }

void write_change(CborOut& out, const Change& change) {
  // A map head states its count before the entries, so each count below must equal the number of
  // pairs written after it.
  out.map(1);
  out.text(kKindNames[change.index()]);
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Genesis>) {
          out.map(5);
          out.text("workspace");
          out.byte_array(c.workspace);
          out.text("device");
          out.byte_array(c.device);
          out.text("sign");
          out.byte_array(c.sign);
          out.text("wrap");
          out.byte_array(c.wrap);
          out.text("recovery");
          out.byte_array(c.recovery);
        } else if constexpr (std::is_same_v<T, DeviceAdded>) {
          // The same condition decides the count and the entry further down: 3 pairs without a
          // role, 4 with one. The two must change together, or the reader would take the following
          // bytes for a missing pair.
          out.map(c.role ? 4 : 3);
          out.text("device");
          out.byte_array(c.device);
          out.text("sign");
          out.byte_array(c.sign);
          out.text("wrap");
          out.byte_array(c.wrap);
          if (c.role) {
            out.text("role");
            write_role(out, *c.role);
          }
        } else if constexpr (std::is_same_v<T, DeviceRevoked>) {
          out.map(c.derived_cut ? 3 : 2);
          out.text("device");
          out.byte_array(c.device);
          out.text("cut");
          out.uint(c.cut);
          if (c.derived_cut) {
            out.text("derived_cut");
            out.uint(*c.derived_cut);
          }
        } else if constexpr (std::is_same_v<T, RoleSet>) {
          out.map(c.derived_cut ? 4 : 3);
          out.text("device");
          out.byte_array(c.device);
          out.text("role");
          write_role(out, c.role);
          out.text("cut");
          out.uint(c.cut);
          if (c.derived_cut) {
            out.text("derived_cut");
            out.uint(*c.derived_cut);
          }
        } else {
          out.map(2);
          out.text("epoch");
          out.uint(c.epoch);
          out.text("wraps");
          out.array(c.wraps.size());
          // Written in the order given, without sorting; chain verification expects ascending
          // device ids, so whoever builds the change has to order them.
          for (const Wrap& w : c.wraps) {
            out.array(2);
            out.byte_array(w.device);
            out.byte_array(w.keyring);
          }
        }
      },
      change);
}

std::vector<std::uint8_t> encode_change(const Change& change) {
  std::vector<std::uint8_t> bytes;
  CborOut out(bytes);
  write_change(out, change);
  return bytes;
}

namespace detail {

Change read_change(CborIn& in) {
  const std::uint8_t major = in.peek_major_after_tags();
  if (major == 5) {
    CborIn::Items entries = in.enter_map();
    // Exactly one entry of a definite map is accepted. Returning without leave() does no harm, as
    // a failed reader ignores later calls.
    if (entries.indefinite || entries.left != 1 || !in.more(entries)) {
      in.fail();
      return Genesis{};
    }
    const std::string_view name = in.read_key();
    Change change = read_kind(in, name);
    in.leave();
    return change;
  }
  if (major == 3) {
    // The name alone; the item after it holds the fields.
    in.enter_level();
    // The name and the fields are two items side by side here. The level taken above makes this
    // form count against the nesting limit as the map form does.
    const std::string_view name = in.read_key();
    Change change = read_kind(in, name);
    in.leave();
    return change;
  }
  in.fail();
  return Genesis{};
}

}  // namespace detail

std::expected<Change, SyncError> decode_change(std::span<const std::uint8_t> bytes) {
  CborIn in(bytes);
  Change change = detail::read_change(in);
  // One check at the end covers the whole read, because a failed reader never recovers.
  if (!in.ok()) return std::unexpected(SyncError::undecodable());
  return change;
}

}  // namespace tallyhand::sync
