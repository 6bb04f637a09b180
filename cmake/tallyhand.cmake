# Helpers shared by the project's libraries, programs and tests.

set(TALLYHAND_LIBS_DIR "${CMAKE_SOURCE_DIR}/libs")

function(tallyhand_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TALLYHAND_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tallyhand_library(NAME [DEPS targets...] [TEST_DEPS targets...])
# Builds libs/NAME/*.cpp into the static library tallyhand::NAME and libs/NAME/tests/*_test.cpp
# into one test program NAME_tests whose tests ctest lists one by one.
# Sources are globbed so that adding a file needs no edit here (CONFIGURE_DEPENDS re-globs).
function(tallyhand_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(_target tallyhand_${name})
  if(_sources)
    add_library(${_target} STATIC ${_sources})
    target_include_directories(${_target} PUBLIC "${TALLYHAND_LIBS_DIR}")
    target_link_libraries(${_target} PUBLIC ${ARG_DEPS})
    tallyhand_warnings(${_target})
  else()
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE "${TALLYHAND_LIBS_DIR}")
    target_link_libraries(${_target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tallyhand::${name} ALIAS ${_target})

  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(_tests)
    tallyhand_test(${name}_tests ${_tests} DEPS ${_target} ${ARG_TEST_DEPS})
  endif()
endfunction()

# tallyhand_test(NAME sources... [DEPS targets...])
function(tallyhand_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE
    TALLYHAND_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TALLYHAND_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  tallyhand_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT 300)
endfunction()
