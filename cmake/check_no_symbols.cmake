# cmake -DNM=nm -DPATTERN=text "-DFILES=a;b" -P check_no_symbols.cmake
# Fails when a symbol whose name contains PATTERN is defined or referenced in one of FILES, or
# when one of FILES is missing: the test that the pure libraries' programs carry no SQLCipher.
foreach(_file ${FILES})
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "${_file} is missing")
  endif()
  execute_process(COMMAND "${NM}" -C "${_file}" OUTPUT_VARIABLE _symbols RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${_file}")
  endif()
  string(REGEX MATCHALL "[^\n]*${PATTERN}[^\n]*" _found "${_symbols}")
  list(LENGTH _found _count)
  if(_count GREATER 0)
    list(GET _found 0 _first)
    message(FATAL_ERROR "${_file} holds ${_count} symbols with \"${PATTERN}\", the first: ${_first}")
  endif()
  message(STATUS "${_file}: no symbol with \"${PATTERN}\"")
endforeach()
