# Places the typesetting script and the Node packages it loads beside the programs, so that a
# program needs no source tree:
#
#   cmake -DSOURCE=libs/statement/typesetter -DCOPIES=build/bin/typesetter -DLINKS=build/tests/typesetter
#         -P install_typesetter.cmake
#
# COPIES gets copies; LINKS gets hard links to those copies (copies where the file system refuses
# a link). Each destination is emptied first, so that no file of an earlier
# package version stays. Only the engine's packages (@myriaddreamin/*) are placed: the font is
# compiled into the program.
if(NOT EXISTS "${SOURCE}/typeset.js" OR NOT IS_DIRECTORY "${SOURCE}/node_modules/@myriaddreamin")
  message(FATAL_ERROR "${SOURCE}: the typesetter's npm packages are missing: run scripts/setup")
endif()
file(GLOB_RECURSE _files RELATIVE "${SOURCE}" "${SOURCE}/node_modules/@myriaddreamin/*")
list(APPEND _files typeset.js package.json)
list(SORT _files)

foreach(_destination "${COPIES}" "${LINKS}")
  file(REMOVE_RECURSE "${_destination}")
  file(MAKE_DIRECTORY "${_destination}")
endforeach()
foreach(_file ${_files})
  get_filename_component(_folder "${_file}" DIRECTORY)
  file(MAKE_DIRECTORY "${COPIES}/${_folder}" "${LINKS}/${_folder}")
  file(COPY_FILE "${SOURCE}/${_file}" "${COPIES}/${_file}")
  file(CREATE_LINK "${COPIES}/${_file}" "${LINKS}/${_file}" COPY_ON_ERROR)
endforeach()
