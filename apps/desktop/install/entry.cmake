# Run by `cmake --install`: the link PREFIX/bin/tallyhand to the program in PREFIX/lib/tallyhand
# (where the typesetter lies beside it), and the desktop entry that starts it from the menu,
# naming the program by its absolute path. Both go into the install manifest.
#
# Set by the install code before it includes this file: TALLYHAND_ENTRY_TEMPLATE.
set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_program "${CMAKE_INSTALL_PREFIX}/bin/tallyhand")

set(_link "${_root}/bin/tallyhand")
file(MAKE_DIRECTORY "${_root}/bin")
file(REMOVE "${_link}")
file(CREATE_LINK "../lib/tallyhand/tallyhand" "${_link}" SYMBOLIC)
message(STATUS "Installing: ${_link} -> ../lib/tallyhand/tallyhand")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_link}")

# The entry's values are strings, where a backslash is written twice; Exec is also a command
# line, where a path holding a space or another reserved character is quoted and ", `, $ and \
# inside the quotes take a backslash before them.
string(REPLACE "\\" "\\\\" TALLYHAND_TRY_EXEC "${_program}")
if(_program MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  set(_quoted "${_program}")
  foreach(_reserved "\\" "\"" "`" "$")
    string(REPLACE "${_reserved}" "\\${_reserved}" _quoted "${_quoted}")
  endforeach()
  set(_quoted "\"${_quoted}\"")
else()
  set(_quoted "${_program}")
endif()
string(REPLACE "\\" "\\\\" TALLYHAND_EXEC "${_quoted}")

set(_entry "${_root}/share/applications/app.pemdry.veldmark.desktop")
configure_file("${TALLYHAND_ENTRY_TEMPLATE}" "${_entry}" @ONLY)
message(STATUS "Installing: ${_entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_entry}")
