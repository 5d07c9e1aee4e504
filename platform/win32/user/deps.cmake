# The window layer stands on Xlib with RandR, Xinerama, the screen-saver
# extension (idle time), DPMS (monitor power), XFixes (selection owners: composition)
# Composite and Damage (the pixels of another program's desktop window)
# XCB (a connection opened without Xlib's process-wide lock: the root's kept
# background) and EGL for the GL surface of a window; GIO's D-Bus client for the desktop's
# notification service.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_X11 REQUIRED IMPORTED_TARGET x11 xrandr xinerama xscrnsaver xext xfixes xcomposite xdamage xcb egl)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_X11)
pkg_check_modules(TARN_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_GIO)
