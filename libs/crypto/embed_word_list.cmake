# Turns the BIP-39 English word list (one word a line) into a C++ source file that defines it as
# an array, so the library carries the list and reads no file at run time.
#   cmake -DINPUT=bip39-english.txt -DOUTPUT=bip39_english_words.cpp -P embed_word_list.cmake
# The build fails unless the list has exactly 2048 lower-case ASCII words in ascending order:
# word lookup is a binary search over it.

file(STRINGS "${INPUT}" _words)
list(LENGTH _words _count)
if(NOT _count EQUAL 2048)
  message(FATAL_ERROR "${INPUT}: ${_count} words, expected 2048")
endif()

set(_body "")
set(_previous "")
foreach(_word IN LISTS _words)
  if(NOT _word MATCHES "^[a-z]+$")
    message(FATAL_ERROR "${INPUT}: \"${_word}\" is not a lower-case ASCII word")
  endif()
  if(NOT _previous STREQUAL "" AND NOT _previous STRLESS _word)
    message(FATAL_ERROR "${INPUT}: \"${_word}\" is out of order after \"${_previous}\"")
  endif()
  string(APPEND _body "    \"${_word}\",\n")
  set(_previous "${_word}")
endforeach()

file(WRITE "${OUTPUT}"
"// Generated from data/bip39-english.txt by embed_word_list.cmake. Do not edit.
#include \"crypto/word_list.hpp\"

namespace tallyhand::crypto::detail {

const std::array<std::string_view, kWordCount> kBip39English = {
${_body}};

}  // namespace tallyhand::crypto::detail
")
