#include "reports/line_keys.hpp"

#include "reports/line_text.hpp"
#include "reports/normalise.hpp"

namespace tallyhand::reports {
namespace {

// Appends the normalised form of an optional text field (nothing for an absent one).
template <class Field>
void append_normalised(std::string& key, const Field& field) {
  if (const auto text = text_of(field)) key += normalise_word(*text);
}

std::string prefixed(std::string_view prefix, std::string_view value) {
  std::string key;
  key.reserve(prefix.size() + value.size());
  key += prefix;
  key += value;
  return key;
}

std::string album_key(const Line& line) {
  std::string key = "album:";
  append_normalised(key, line.track_title);
  key += '|';
  append_normalised(key, line.track_artist);
  key += '|';
  append_normalised(key, line.release_title);
  key += '|';
  append_normalised(key, line.catalogue_no);
  return key;
}

std::string text_key(const Line& line) {
  std::string key = "text:";
  append_normalised(key, line.sales_type);
  key += '|';
  append_normalised(key, line.store_raw);
  key += '|';
  append_normalised(key, line.release_title);
  key += '|';
  append_normalised(key, line.release_artist);
  key += '|';
  append_normalised(key, line.catalogue_no);
  return key;
}

// The key of a track-level line (or one of unknown level) that rules 1 to 3 did not settle.
std::string track_key(const Line& line) {
  const std::string title = normalise_word(text_or_empty(line.track_title));
  const std::string artist = normalise_word(text_or_empty(line.track_artist));
  if (title.empty() && artist.empty()) return text_key(line);
  std::string key = "title:" + title + '|' + artist + '|';
  if (const auto upc = text_of(line.upc)) {
    key += *upc;
    return key;
  }
  key += '|';
  append_normalised(key, line.release_title);
  key += '|';
  append_normalised(key, line.catalogue_no);
  return key;
}

}  // namespace

std::string_view name_of(LineKeyKind kind) {
  switch (kind) {
    case LineKeyKind::isrc: return "isrc";
    case LineKeyKind::album: return "album";
    case LineKeyKind::title: return "title";
    case LineKeyKind::text: return "text";
  }
  return "text";
}

std::string line_identity_key(const Line& line) {
  if (const auto isrc = text_of(line.isrc)) return prefixed("isrc:", *isrc);
  const auto upc = text_of(line.upc);
  if (line.product == ProductLevel::release) return upc ? prefixed("upc:", *upc) : album_key(line);
  if (!line.product && !line.track_title && upc) return prefixed("upc:", *upc);
  return track_key(line);
}

LineKeyKind parse_line_key(std::string_view key) {
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos) return LineKeyKind::text;
  const std::string_view prefix = key.substr(0, colon);
  if (prefix == "isrc") return LineKeyKind::isrc;
  if (prefix == "upc" || prefix == "album") return LineKeyKind::album;
  if (prefix == "title") return LineKeyKind::title;
  return LineKeyKind::text;
}

bool is_album_line(const Line& line) {
  if (line.isrc) return false;
  if (line.product == ProductLevel::release) return true;
  return !line.product && !line.track_title && line.upc;
}

}  // namespace tallyhand::reports
