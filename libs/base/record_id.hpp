// Ids of records made from their content: the same identifying values always give the same id,
// on every computer, so two computers that add the same record agree on its row.
//
// The hashed text is a versioned label ("track/v1") and the record's identifying values, one per
// line: canonical_text({"track/v1", isrc}) is "track/v1\nFR1234567890", and the track's id is
// record_id("t-", that text).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tallyhand::base {

// The first 16 lower-case hex digits of the BLAKE3 hash of the text's UTF-8 bytes.
std::string short_hash_id(std::string_view text);

// The first 32 lower-case hex digits of the BLAKE3 hash of the text's UTF-8 bytes.
std::string long_hash_id(std::string_view text);

// The prefix followed by short_hash_id(text): record_id("t-", ...) is "t-" and 16 hex digits.
std::string record_id(std::string_view prefix, std::string_view text);

// The parts joined with "\n", in order, with nothing before the first or after the last; the
// values are taken as they are (no trimming, no escaping). The first part is the versioned label.
// A value holding a line feed reads like two values ({"a", "b\nc"} and {"a", "b", "c"} give the
// same text), so where a value may hold one, two different records can share an id.
std::string canonical_text(std::initializer_list<std::string_view> parts);

}  // namespace tallyhand::base
