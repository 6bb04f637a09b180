// Exact even split of a report line that names several tracks.
//
// A line matched to several tracks (a whole release sold at once) can be shared out between its
// distinct tracks in equal parts. The split never loses or creates a smallest unit: the parts of
// a figure always add up to the figure. The units left over by the division go to the first
// parts, and the parts are then rotated by the line's row number so that the leftover does not
// always favour the first track in id order; the same line always gives the same shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/decimal.hpp"

namespace tallyhand::royalty {

// One distinct track's even share of a line of several tracks.
struct AlbumShare {
  std::string track;
  base::Decimal net;
  base::Decimal quantity;
  friend bool operator==(const AlbumShare&, const AlbumShare&) = default;
};

// Splits `value` into `parts` equal parts (`parts` of 0 counts as 1) at
// c = min(max(min_scale, value.scale()), 28) places: with M the magnitude in units of 10^-c,
// each part has floor(M / parts) units and the first M mod parts parts one unit more, all with
// the value's sign. A zero part carries no sign (a decimal zero never does).
// Fails with `overflow` when M does not fit 96 bits (a magnitude beyond about 7.9e28 units).
std::expected<std::vector<base::Decimal>, base::DecimalError> split_decimal_evenly(
    const base::Decimal& value, std::size_t parts, int min_scale);

// result[i] = parts[(n - k + i) mod n]: part j moves to position (j + k) mod n. `k` is taken
// modulo n; an empty list stays empty.
std::vector<base::Decimal> rotate_parts(std::span<const base::Decimal> parts, std::size_t k);

// The tracks' distinct ids in ascending byte order (a prefix before the longer id).
std::vector<std::string> distinct_tracks(std::span<const std::string> tracks);

// One share per distinct track, in ascending byte order of track id: the net split at
// max(scale, 8) places and the quantity at max(scale, 2) places, both rotated by row mod n.
// No track gives no share. Fails as `split_decimal_evenly` does.
std::expected<std::vector<AlbumShare>, base::DecimalError> split_album_line(
    const base::Decimal& net, const base::Decimal& quantity, std::uint32_t row,
    std::span<const std::string> tracks);

}  // namespace tallyhand::royalty
