# The Win32 stand-in is built from its subfolders; each may name what it needs.
file(GLOB _tarn_win32_deps CONFIGURE_DEPENDS "${TARN_FOLDER}/*/deps.cmake")
foreach(_dep IN LISTS _tarn_win32_deps)
  include("${_dep}")
endforeach()
