// The fast reading of the run-inputs file of `engine`: its "lines" member, by far the largest,
// read on simdjson straight into run lines, and the rest of the file with that member's array
// replaced by [] for the general reader.
//
// Only the usual form is taken: each line an object whose members the engine reads are given
// once each in their plain forms, every other member well-formed JSON. Anything else (a fault,
// another accepted form, a key given twice, text after the object) answers nothing, and the
// caller reads the whole file with the general reader, which takes the same files and names
// every fault in the same words; so both readings accept the same files with the same result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "royalty/inputs.hpp"

namespace tallyhand::dev {

struct FastLines {
  std::vector<royalty::RunLine> lines;  // every line but those of kind "fee", in file order
  std::string rest;                     // the file's text with the lines' array as []
};

std::optional<FastLines> read_lines_fast(std::string_view text);

}  // namespace tallyhand::dev
