# The mouse on a real X server: an Xvfb of the test's own (the window-layer
# tests' helper), with the pointer moved through XTest.
target_sources(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user/Support.cpp)
target_include_directories(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_TEST_XTEST REQUIRED IMPORTED_TARGET x11 xtst libpng)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_TEST_XTEST)
