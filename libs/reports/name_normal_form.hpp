// The normal form under which names of people are compared (a party named in a contract and an
// account, an artist named in the label's own statements).
#pragma once

#include <string>
#include <string_view>

namespace tallyhand::reports {

// Letters lower-cased (full mappings); à á â ä ç è é ê ë í î ï ó ô ö ù ú û ü folded to their
// base letter; other letters and digits of any script kept; every run of other characters
// (spaces, punctuation, symbols) one space; no space at either end. "Léa  Martin" and
// "LEA MARTIN" give "lea martin". Malformed UTF-8 reads as U+FFFD, which counts as a separator.
std::string normalise_name(std::string_view text);

}  // namespace tallyhand::reports
