/*
 * Divides figures in whole smallest units and deals the remainder out one unit at a time, so the
 * parts add up exactly. `split_album_line` reduces the tracks to sorted distinct ids, splits net
 * and quantity separately, and rotates both by the same offset before pairing ids and parts by
 * position.
 */
#include "royalty/album.hpp"

#include <algorithm>

namespace tallyhand::royalty {

using base::Decimal;
using base::DecimalError;

std::expected<std::vector<Decimal>, DecimalError> split_decimal_evenly(const Decimal& value,
                                                                       std::size_t parts,
                                                                       int min_scale) {
  if (parts == 0) parts = 1;
  const int scale = std::min(std::max(min_scale, value.scale()), Decimal::kMaxScale);
  // Padding only: `scale` is never below the value's own scale.
  const auto units = value.rescale(scale);
  if (!units) return std::unexpected(units.error());
  const Decimal::Mantissa magnitude = units->mantissa();
  // Works on the magnitude and puts the sign back on each part. 10 in 3 parts at 2 places is 1000
  // units: quotient 333, remainder 1, so 3.34, 3.33, 3.33.
  const Decimal::Mantissa quotient = magnitude / parts;
  const Decimal::Mantissa remainder = magnitude % parts;

  std::vector<Decimal> result;
  result.reserve(parts);
  for (std::size_t i = 0; i < parts; ++i) {
    const Decimal::Mantissa share = quotient + (i < remainder ? 1 : 0);
    // share <= magnitude, which fits: from_parts cannot fail here.
    result.push_back(*Decimal::from_parts(share, scale, value.is_negative()));
  }
  return result;
}

std::vector<Decimal> rotate_parts(std::span<const Decimal> parts, std::size_t k) {
  const std::size_t n = parts.size();
  std::vector<Decimal> result;
  if (n == 0) return result;
  k %= n;
  result.reserve(n);
  // Adding n before taking k away keeps the unsigned index from wrapping. With n = 3 and k = 1 the
  // parts are read as 2, 0, 1, so part 0 lands in position 1.
  for (std::size_t i = 0; i < n; ++i) result.push_back(parts[(n - k + i) % n]);
  return result;
}

std::vector<std::string> distinct_tracks(std::span<const std::string> tracks) {
  std::vector<std::string> ids(tracks.begin(), tracks.end());
  std::sort(ids.begin(), ids.end());
  // `std::unique` drops only neighbouring repeats, hence the sort first.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::expected<std::vector<AlbumShare>, DecimalError> split_album_line(
    const Decimal& net, const Decimal& quantity, std::uint32_t row,
    std::span<const std::string> tracks) {
  std::vector<AlbumShare> shares;
  std::vector<std::string> ids = distinct_tracks(tracks);
  // Must come before `row % n`, which would divide by zero without tracks.
  if (ids.empty()) return shares;
  const std::size_t n = ids.size();
  const std::size_t k = row % n;

  auto net_parts = split_decimal_evenly(net, n, 8);
  if (!net_parts) return std::unexpected(net_parts.error());
  auto quantity_parts = split_decimal_evenly(quantity, n, 2);
  if (!quantity_parts) return std::unexpected(quantity_parts.error());
  const std::vector<Decimal> nets = rotate_parts(*net_parts, k);
  const std::vector<Decimal> quantities = rotate_parts(*quantity_parts, k);

  shares.reserve(n);
  for (std::size_t i = 0; i < n; ++i) shares.push_back({std::move(ids[i]), nets[i], quantities[i]});
  return shares;
}

}  // namespace tallyhand::royalty
