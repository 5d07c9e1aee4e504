# The dialogs (and menus) of the layer are drawn by GTK 3 on the layer's X display.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_GTK)
