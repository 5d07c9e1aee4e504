# The window-layer tests start a second process (user_peer) and their own
# Xvfb; they read X properties and screenshots with Xlib and EGL directly.
add_executable(user_peer ${CMAKE_SOURCE_DIR}/tests/support/user_peer.cpp)
target_link_libraries(user_peer PRIVATE platform)
target_compile_options(user_peer PRIVATE ${TARN_WARNINGS})
add_dependencies(${TARN_TARGET} user_peer)
include(TarnResources)
tarn_add_resources(user_peer ${CMAKE_SOURCE_DIR}/tests/fixtures/user/icon.rc.manifest)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_TEST_X11 REQUIRED IMPORTED_TARGET x11 xtst egl libpng)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_TEST_X11)
target_compile_definitions(${TARN_TARGET} PRIVATE USER_PEER_PATH="$<TARGET_FILE:user_peer>")
