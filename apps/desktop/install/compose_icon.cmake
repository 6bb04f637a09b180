# Writes the program's icon for the desktop's menu: the page's icon (artwork/favicon.svg, a lime
# square with rounded corners) with the mascot (artwork/mascot.svg) drawn inside it, as one SVG
# file that names no other file, so that any icon theme can draw it.
#
#   cmake -DFRAME=favicon.svg -DMASCOT=mascot.svg -DOUTPUT=app.pemdry.veldmark.svg -P compose_icon.cmake
file(READ "${FRAME}" _frame)
file(READ "${MASCOT}" _mascot)
# The mascot's drawing: what its root element holds.
string(FIND "${_mascot}" "<svg" _root)
string(SUBSTRING "${_mascot}" ${_root} -1 _mascot)
string(FIND "${_mascot}" ">" _open)
math(EXPR _open "${_open} + 1")
string(FIND "${_mascot}" "</svg>" _close REVERSE)
math(EXPR _length "${_close} - ${_open}")
string(SUBSTRING "${_mascot}" ${_open} ${_length} _drawing)
string(REGEX MATCH "viewBox=\"[^\"]*\"" _view_box "${_mascot}")
# The frame places the mascot with an image element: its place and size go to a nested drawing.
string(REGEX MATCH "<image href=\"mascot.svg\"([^/]*)/>" _image "${_frame}")
if(NOT _image OR NOT _view_box OR _length LESS 1)
  message(FATAL_ERROR "${FRAME} no longer places ${MASCOT} with one image element: update compose_icon.cmake")
endif()
string(STRIP "${CMAKE_MATCH_1}" _placement)
string(REPLACE "${_image}" "<svg ${_placement} ${_view_box}>${_drawing}</svg>" _icon "${_frame}")
file(WRITE "${OUTPUT}" "${_icon}")
