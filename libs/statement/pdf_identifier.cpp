/*
 * Replaces the identifiers of a finished PDF in place with ones derived from a given text. The old
 * pair is read from the trailer and used to find the same values in the XMP metadata, and then all
 * four places are overwritten. New and old texts have the same length, so no byte offset in the
 * file moves. Writing starts only after every place is found, so a reported error leaves the bytes
 * as they were.
 */
#include "statement/pdf_identifier.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/blake3.hpp"
#include "base/encoding.hpp"

namespace tallyhand::statement {
namespace {

// Base64 writes each started group of 3 bytes as 4 characters: 16 bytes make 6 groups, so 24
// characters with the padding.
constexpr std::size_t kIdentifierText = 24;  // base64 of 16 bytes

std::string_view text_of(const std::vector<std::uint8_t>& pdf) {
  return {reinterpret_cast<const char*>(pdf.data()), pdf.size()};
}

// Where the two identifier strings of the trailer start.
struct TrailerIds {
  std::size_t first = 0;
  std::size_t second = 0;
};

std::expected<TrailerIds, std::string> find_trailer_ids(std::string_view pdf) {
  // Searches from the end, because a PDF that was updated by appending can hold several trailers
  // and the last one counts.
  const auto trailer = pdf.rfind("trailer");
  if (trailer == std::string_view::npos) return std::unexpected("the file has no trailer");
  constexpr std::string_view kOpen = "/ID [(";
  const auto open = pdf.find(kOpen, trailer);
  if (open == std::string_view::npos) return std::unexpected("the trailer has no identifier");
  TrailerIds ids;
  ids.first = open + kOpen.size();
  constexpr std::string_view kBetween = ") (";
  if (pdf.substr(ids.first + kIdentifierText, kBetween.size()) != kBetween ||
      pdf.substr(ids.first + 2 * kIdentifierText + kBetween.size(), 2) != ")]") {
    return std::unexpected("the trailer's identifier is not of the expected length");
  }
  // Skips the first text and the three characters between the two: a first text at 100 puts the
  // second at 127.
  ids.second = ids.first + kIdentifierText + kBetween.size();
  return ids;
}

// Where the XMP element `name` holds exactly `value`.
std::expected<std::size_t, std::string> find_xmp_value(std::string_view pdf, std::string_view name,
                                                       std::string_view value) {
  const std::string element = "<xmpMM:" + std::string(name) + ">" + std::string(value) + "</xmpMM:" +
                              std::string(name) + ">";
  const auto at = pdf.find(element);
  if (at == std::string_view::npos) return std::unexpected("the metadata has no " + std::string(name));
  // The 8 is the length of "<xmpMM:" plus the closing ">", so for DocumentID the value starts 18
  // bytes into the element.
  return at + name.size() + 8;
}

// Does not grow the vector; the text must fit between at and the end.
void overwrite(std::vector<std::uint8_t>& pdf, std::size_t at, std::string_view text) {
  std::memcpy(pdf.data() + at, text.data(), text.size());
}

}  // namespace

std::array<std::uint8_t, 32> identifier_bytes(std::string_view identifier) {
  std::array<std::uint8_t, 32> bytes{};
  // Text of 64 characters that is not valid hex falls through and is hashed like any other.
  if (identifier.size() == 64 && base::hex_decode_to(identifier, bytes)) return bytes;
  return base::blake3_hash(identifier);
}

std::expected<void, std::string> set_pdf_identifier(std::vector<std::uint8_t>& pdf, std::string_view identifier) {
  const std::string_view text = text_of(pdf);
  auto ids = find_trailer_ids(text);
  if (!ids) return std::unexpected(ids.error());
  // These are views into pdf, not copies, so both searches below must finish before the first
  // overwrite changes what they show.
  const std::string_view old_first = text.substr(ids->first, kIdentifierText);
  const std::string_view old_second = text.substr(ids->second, kIdentifierText);
  auto document_id = find_xmp_value(text, "DocumentID", old_first);
  if (!document_id) return std::unexpected(document_id.error());
  auto instance_id = find_xmp_value(text, "InstanceID", old_second);
  if (!instance_id) return std::unexpected(instance_id.error());

  const std::array<std::uint8_t, 32> bytes = identifier_bytes(identifier);
  // The first half of the 32 bytes becomes the document's identifier and the second half the
  // instance's, each written in both the trailer and the metadata so that the two agree.
  const std::string first = base::base64_encode(std::span(bytes).first(16));
  const std::string second = base::base64_encode(std::span(bytes).last(16));
  overwrite(pdf, ids->first, first);
  overwrite(pdf, ids->second, second);
  overwrite(pdf, *document_id, first);
  overwrite(pdf, *instance_id, second);
  return {};
}

}  // namespace tallyhand::statement
