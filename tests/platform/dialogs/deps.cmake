# Dialogs headless and on an Xvfb of the test's own (the window-layer tests'
# helper), with keys and clicks made through XTest; GTK is read back to
# check what the layer put on the screen.
target_sources(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user/Support.cpp)
target_include_directories(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user ${CMAKE_SOURCE_DIR}/platform)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_TEST_DLG REQUIRED IMPORTED_TARGET x11 xtst libpng gtk+-3.0)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_TEST_DLG)
