# The shell's parts, with the shell's language table.
target_link_libraries(${TARN_TARGET} PRIVATE shellcore)
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/shell.rc.manifest)
# The dialogs on an Xvfb of the test's own (the window-layer tests' helper),
# with clicks made through XTest; GTK is read back to check what is shown;
# the player's frames are seen as drawing (XDamage) on its desktop window.
target_sources(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user/Support.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/user/Xwd.cpp ${CMAKE_SOURCE_DIR}/tests/platform/user/DesktopSession.cpp)
target_include_directories(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_TEST_SHELL REQUIRED IMPORTED_TARGET x11 xtst xdamage libpng gtk+-3.0)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_TEST_SHELL)
# The preview picture made at build time, and the program that the preview
# test starts.
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/shell-generated.rc.manifest)
add_dependencies(${TARN_TARGET} shell-assets shell)
# The real player, which the end-to-end tests start, and the window-layer
# tests' second process (a sender of another user's message), and the crash
# dump reader that shows where a player crashed.
add_dependencies(${TARN_TARGET} player user_peer crashdump)
target_compile_definitions(${TARN_TARGET} PRIVATE
  TARN_PLAYER_PATH="$<TARGET_FILE:player>"
  TARN_SHELL_PATH="$<TARGET_FILE_DIR:shell>/tarnhollow-shell"
  USER_PEER_PATH="$<TARGET_FILE:user_peer>"
  TARN_CRASHDUMP="$<TARGET_FILE:crashdump>")
