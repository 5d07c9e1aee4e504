# The special folders follow GLib's reading of the XDG user directories.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_GLIB)
