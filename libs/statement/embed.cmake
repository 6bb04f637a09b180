# Build steps that put the documents' typesetting templates and font into the library.
#
#   cmake -DMODE=font -DINPUT=Inter.ttf -DOUTPUT=out.ttf -DSHA256=<hex> -P embed.cmake
#     copies the font after checking its SHA-256 against the pinned one: the font is part of
#     every document's bytes, so a different file must never slip in.
#   cmake -DMODE=text -DINPUT=statement.typ -DOUTPUT=out.cpp -DNAME=<function> -P embed.cmake
#     writes a C++ source defining `std::string_view tallyhand::statement::<function>()` that
#     returns the file's text.

if(MODE STREQUAL "font")
  if(NOT EXISTS "${INPUT}")
    message(FATAL_ERROR "${INPUT} is missing: run scripts/setup (npm ci in libs/statement/typesetter)")
  endif()
  file(SHA256 "${INPUT}" _sha)
  if(NOT _sha STREQUAL SHA256)
    message(FATAL_ERROR "${INPUT}: SHA-256 ${_sha} is not the pinned ${SHA256}")
  endif()
  file(COPY_FILE "${INPUT}" "${OUTPUT}")
elseif(MODE STREQUAL "text")
  file(READ "${INPUT}" _text)
  set(_delimiter "tallyhand_text")
  string(FIND "${_text}" ")${_delimiter}\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds the raw string delimiter )${_delimiter}\"")
  endif()
  file(WRITE "${OUTPUT}"
"// Generated from ${INPUT} by embed.cmake. Do not edit.
#include <string_view>

namespace tallyhand::statement {

std::string_view ${NAME}() {
  static constexpr std::string_view text = R\"${_delimiter}(${_text})${_delimiter}\";
  return text;
}

}  // namespace tallyhand::statement
")
else()
  message(FATAL_ERROR "embed.cmake: unknown MODE \"${MODE}\"")
endif()
