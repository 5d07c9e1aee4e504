# The tests' application of the base as a program, for the end-to-end runs of
# testing mode; the tests find it through TARN_TESTAPP.
add_executable(d3dapp_testapp ${TARN_FOLDER}/programs/TestAppMain.cpp ${TARN_FOLDER}/TestApp.cpp)
target_link_libraries(d3dapp_testapp PRIVATE engine)
target_compile_options(d3dapp_testapp PRIVATE ${TARN_WARNINGS})
target_include_directories(d3dapp_testapp PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(${TARN_TARGET} d3dapp_testapp)
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_TESTAPP="$<TARGET_FILE:d3dapp_testapp>")
# The Xvfb helper of the window-layer tests.
target_sources(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user/Support.cpp)
# The language table's entries of the base's error texts are checked.
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources")
# The screensaver application's tests read the player's resources: fonts,
# language table, values text, logo, build hash, version record and the
# wallpaper output's overlay shader.
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/player-generated.rc.manifest)
# The sound tests read generated sound files as well as the resources.
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_SOUND_DIR="${TARN_SOUND_DIR}")
# The usage reports' loopback web server speaks TLS through OpenSSL.
find_package(OpenSSL REQUIRED)
target_link_libraries(${TARN_TARGET} PRIVATE OpenSSL::SSL)
