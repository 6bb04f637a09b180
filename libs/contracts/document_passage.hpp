// A quoted passage of a document in its context: the words the hosted language model relied on,
// with up to about a sentence before and after them and the page they stand on, read from this
// computer's copy of the document's canonical text.
//
// The text record is a blob named by the "text_blob" column of the device-local table
// "local_document": {"text": the canonical text, "pages": [[page, first byte, end byte], ...]}.
// Offsets count bytes of the UTF-8 text, the end excluded; windows reach 220 bytes each way.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::contracts {

// {"after", "before", "mark", "page": number or null} for the text between `start` and `end` of
// the document whose content hash is `document`; null when this computer holds no text of it
// (no row, no blob id, or an id that is not 64 lower-case hex digits), and when the offsets are
// reversed or equal, beyond the text or inside a character. A blob that cannot be read fails
// with the store's error; one that is not JSON with the unreadable-row error of the document.
std::expected<nlohmann::json, periods::PeriodsError> document_passage_view(store::WorkspaceDb& db,
                                                                           const store::BlobStore& blobs,
                                                                           std::string_view document,
                                                                           std::uint64_t start, std::uint64_t end);

// The text with every run of Unicode white space made one space and none at either end.
std::string normalise_spaces(std::string_view text);

// The page number of the first entry [page, from, to] of non-negative integers with from <=
// offset < to; entries of another form are skipped.
std::optional<std::uint64_t> page_of_offset(const nlohmann::json& pages, std::uint64_t offset);

}  // namespace tallyhand::contracts
