# Unity builds: several of a target's sources compiled as one, so that the headers they share
# are read, and their templates instantiated and optimised, once per group instead of once per
# source. On by default in CI builds (CI=true), whose cold build on a small machine it shortens
# most; a developer's build keeps one object per source, which rebuilds least after an edit.
# Which sources may share a group is decided by cmake/unity_groups.py from their text, when
# configuring; with the option on, every source is a configure dependency, so an edit that
# changes its own names regroups before the build.
option(TALLYHAND_UNITY "Compile sources in unity groups" ${_werror_default})
set(TALLYHAND_UNITY_GROUP_FILES 8 CACHE STRING "The most sources in one unity group")

function(_tallyhand_targets_under dir out)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirectories)
    _tallyhand_targets_under("${_sub}" _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# tallyhand_unity_build(): groups the C++ sources of the project's own libraries and programs
# (call it once every target is defined).
function(tallyhand_unity_build)
  if(NOT TALLYHAND_UNITY)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  _tallyhand_targets_under("${CMAKE_SOURCE_DIR}" _targets)
  set(_listing "")
  set(_depends "${CMAKE_SOURCE_DIR}/cmake/unity_groups.py")
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(NOT _type STREQUAL "STATIC_LIBRARY" AND NOT _type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(_dir ${_target} SOURCE_DIR)
    get_target_property(_sources ${_target} SOURCES)
    foreach(_source IN LISTS _sources)
      if(_source MATCHES "\\$<" OR NOT _source MATCHES "\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY "${_dir}" NORMALIZE OUTPUT_VARIABLE _path)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${_path}" NORMALIZE _inside)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${_path}" NORMALIZE _generated)
      if(NOT _inside OR _generated)
        continue()
      endif()
      string(APPEND _listing "${_target}\t${_dir}\t${_path}\n")
      list(APPEND _depends "${_path}")
    endforeach()
  endforeach()
  set(_in "${CMAKE_BINARY_DIR}/unity_sources.txt")
  set(_out "${CMAKE_BINARY_DIR}/unity_groups.cmake")
  file(WRITE "${_in}" "${_listing}")
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/cmake/unity_groups.py" "${_in}" "${_out}"
                          "${TALLYHAND_UNITY_GROUP_FILES}"
                  RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "cmake/unity_groups.py failed (${_result})")
  endif()
  include("${_out}")
  list(REMOVE_DUPLICATES _depends)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_depends})
endfunction()
