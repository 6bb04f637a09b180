# Helpers shared by the project's libraries, programs and tests.

set(TALLYHAND_LIBS_DIR "${CMAKE_SOURCE_DIR}/libs")

# Precompiled headers: what nearly every source of a library or test program includes (nlohmann
# JSON, GoogleTest, the common standard headers) parsed once per target instead of once per
# source. On by default when no compiler cache is in use (a cold build, as CI's): a precompiled
# header differs byte for byte from one build tree to the next, so with the cache every fresh
# clone or worktree would miss it for each object that included one.
if(CCACHE_PROGRAM AND NOT DEFINED ENV{CCACHE_DISABLE})
  set(_pch_default OFF)
else()
  set(_pch_default ON)
endif()
option(TALLYHAND_PCH "Precompile the headers that most sources include" ${_pch_default})
set(TALLYHAND_PCH_HEADERS <algorithm> <cstdint> <expected> <map> <optional> <span> <string>
                          <string_view> <vector> <nlohmann/json.hpp>)

# tallyhand_precompile(TARGET headers...): the precompiled headers of TARGET when TALLYHAND_PCH,
# given by tallyhand_share_precompiled_headers() once every target is defined.
function(tallyhand_precompile target)
  if(TALLYHAND_PCH)
    set_property(TARGET ${target} PROPERTY TALLYHAND_PCH_LIST ${TALLYHAND_PCH_HEADERS} ${ARGN})
    set_property(GLOBAL APPEND PROPERTY TALLYHAND_PCH_TARGETS ${target})
  endif()
endfunction()

# Appends the values of TARGET's properties named after `list` (those it has) to that list.
function(_tallyhand_append_properties target list)
  set(_values ${${list}})
  foreach(_property IN LISTS ARGN)
    get_target_property(_value ${target} ${_property})
    if(_value)
      list(APPEND _values ${_value})
    endif()
  endforeach()
  set(${list} ${_values} PARENT_SCOPE)
endfunction()

# The compile options and definitions that reach TARGET's sources from what it links: the usage
# requirements of the libraries tallyhand_linked_targets(... USAGE) finds, sorted, into `out`; an
# imported target this folder cannot see is counted by its name.
function(_tallyhand_usage_requirements target out)
  tallyhand_linked_targets(${target} _linked USAGE UNSEEN _unseen)
  set(_found)
  foreach(_name IN LISTS _unseen)
    list(APPEND _found "links ${_name}")
  endforeach()
  foreach(_item IN LISTS _linked)
    _tallyhand_append_properties(${_item} _found INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
  endforeach()
  list(REMOVE_DUPLICATES _found)
  list(SORT _found)
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

# tallyhand_share_precompiled_headers(): gives each target recorded by tallyhand_precompile its
# precompiled headers, built once for all the targets whose sources are compiled alike (the same
# kind of target, headers, options and definitions of their own and from what they link): the
# first of them builds it and the others reuse it. A cold build made one per target, 58 of the
# same few headers at about 6 s each. Were two targets that share one compiled differently after
# all, the compiler's -Winvalid-pch (which CMake adds) would say so.
function(tallyhand_share_precompiled_headers)
  get_property(_targets GLOBAL PROPERTY TALLYHAND_PCH_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_headers ${_target} TALLYHAND_PCH_LIST)
    get_target_property(_type ${_target} TYPE)
    set(_own)
    _tallyhand_append_properties(${_target} _own COMPILE_OPTIONS COMPILE_DEFINITIONS)
    _tallyhand_usage_requirements(${_target} _usage)
    string(SHA1 _key "${_type}|${_headers}|${_own}|${_usage}")
    if(DEFINED _owner_${_key})
      target_precompile_headers(${_target} REUSE_FROM ${_owner_${_key}})
    else()
      set(_owner_${_key} ${_target})
      target_precompile_headers(${_target} PRIVATE ${_headers})
    endif()
  endforeach()
endfunction()

# Linking with lld when the toolchain has it: the test programs carry every library they test
# with its debug info, and GNU ld took about 3.6 times as long over them (79 s against 22 s for
# the tools' test program on one core).
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" TALLYHAND_HAS_LLD)
option(TALLYHAND_LLD "Link with lld" ${TALLYHAND_HAS_LLD})
if(TALLYHAND_LLD)
  add_link_options(-fuse-ld=lld)
endif()

function(tallyhand_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TALLYHAND_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tallyhand_library(NAME [DEPS targets...] [TEST_DEPS targets...])
# Builds libs/NAME/*.cpp into the static library tallyhand::NAME and libs/NAME/tests/*_test.cpp
# into one test program NAME_tests whose tests ctest lists one by one (not in the Fuzz build).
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
    tallyhand_precompile(${_target})
  else()
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE "${TALLYHAND_LIBS_DIR}")
    target_link_libraries(${_target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tallyhand::${name} ALIAS ${_target})

  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(_tests AND NOT TALLYHAND_FUZZ_ONLY)
    tallyhand_test(${name}_tests ${_tests} DEPS ${_target} ${ARG_TEST_DEPS})
  endif()
endfunction()

# tallyhand_test(NAME sources... [DEPS targets...] [LABELS labels...] [TIMEOUT seconds])
function(tallyhand_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  # The checkout's folders reach a test only through tests/support/test_paths.hpp: a definition
  # on every test object's command line made each of them differ between checkouts.
  if(NOT TARGET tallyhand_test_paths)
    add_library(tallyhand_test_paths STATIC "${CMAKE_SOURCE_DIR}/tests/support/test_paths.cpp")
    target_include_directories(tallyhand_test_paths PUBLIC "${CMAKE_SOURCE_DIR}")
    target_compile_definitions(tallyhand_test_paths PRIVATE
      TALLYHAND_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      TALLYHAND_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    tallyhand_warnings(tallyhand_test_paths)
  endif()
  target_link_libraries(${name} PRIVATE tallyhand_test_paths)
  tallyhand_warnings(${name})
  tallyhand_precompile(${name} <gtest/gtest.h>)
  # A test program's own code is compiled unoptimised and without debug info in the optimised
  # build: the code under test is in the libraries, built optimised, and a test source spent most
  # of its compile time optimising and describing GoogleTest's expansions (measured on one test
  # source: 21.7 s at -O2 -g1, 8.9 s at -O0 -g0). The Debug build keeps its debug info, for
  # stepping through a test. (-O1 would be slower to build, and GCC 12 then warns falsely inside
  # std::string's copies.)
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0 -g0>)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(_properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND _properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES ${_properties})
endfunction()

# tallyhand_missing_tool_test(NAME WHAT)
# Stands for the tests that could not be registered because a tool is missing (WHAT says which
# and how to get it): it skips (status 77) when run by hand and fails under CI=true, so that a
# CI machine without the tool is never green having run nothing.
function(tallyhand_missing_tool_test name what)
  set(_script "echo \"$1\"; [ \"\${CI:-}\" != true ] && exit 77; echo 'under CI=true a missing tool fails the test'; exit 1")
  add_test(NAME ${name} COMMAND /bin/sh -c "${_script}" sh "${what}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# tallyhand_linked_targets(TARGET OUT [USAGE] [UNSEEN VAR])
# The targets TARGET links, directly or through the libraries it links, as real target names
# (aliases resolved), into the variable OUT. Items that are no target (system libraries,
# generator expressions, link flags) are left out. With USAGE only what reaches TARGET's compiles
# is followed: its own links, then their INTERFACE_LINK_LIBRARIES. UNSEEN gets the names of
# imported targets this folder cannot see (pkg-config's are local to the folder that looks them up).
function(tallyhand_linked_targets target out)
  cmake_parse_arguments(ARG "USAGE" "UNSEEN" "" ${ARGN})
  get_target_property(_self ${target} ALIASED_TARGET)
  if(NOT _self)
    set(_self ${target})
  endif()
  set(_seen)
  set(_unseen)
  set(_pending ${_self})
  while(_pending)
    list(POP_FRONT _pending _item)
    if(NOT TARGET ${_item})
      if(_item MATCHES "::" AND NOT _item MATCHES "^\\$<")
        list(APPEND _unseen ${_item})
      endif()
      continue()
    endif()
    get_target_property(_real ${_item} ALIASED_TARGET)
    if(_real)
      set(_item ${_real})
    endif()
    if(_item IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_item})
    set(_properties LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    if(ARG_USAGE)
      if(_item STREQUAL _self)
        set(_properties LINK_LIBRARIES)
      else()
        set(_properties INTERFACE_LINK_LIBRARIES)
      endif()
    endif()
    _tallyhand_append_properties(${_item} _pending ${_properties})
  endwhile()
  list(REMOVE_ITEM _seen ${_self})
  if(ARG_UNSEEN)
    list(REMOVE_DUPLICATES _unseen)
    set(${ARG_UNSEEN} ${_unseen} PARENT_SCOPE)
  endif()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

# tallyhand_check_pure(TARGETS libs... FORBIDDEN libs...)
# Stops the configuration when one of TARGETS links one of FORBIDDEN, however indirectly: the
# pure libraries (deal terms, the engine, the report reader) must never bring the store and its
# SQLCipher into what links them.
function(tallyhand_check_pure)
  cmake_parse_arguments(ARG "" "" "TARGETS;FORBIDDEN" ${ARGN})
  set(_forbidden)
  foreach(_name ${ARG_FORBIDDEN})
    get_target_property(_real ${_name} ALIASED_TARGET)
    if(_real)
      list(APPEND _forbidden ${_real})
    else()
      list(APPEND _forbidden ${_name})
    endif()
  endforeach()
  foreach(_target ${ARG_TARGETS})
    tallyhand_linked_targets(${_target} _linked)
    foreach(_name ${_forbidden})
      if(_name IN_LIST _linked)
        message(FATAL_ERROR "${_target} must stay pure but links ${_name}; it links: ${_linked}")
      endif()
    endforeach()
  endforeach()
endfunction()
