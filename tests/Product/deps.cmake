# The product: its generated scene content (tools/scenegen) read through the
# engine's scene loader.
target_compile_definitions(${TARN_TARGET} PRIVATE
  TARN_PRODUCT_SCENE_DIR="${TARN_PRODUCT_SCENE_DIR}"
  TARN_SCENEGEN="$<TARGET_FILE:scenegen>"
  TARN_RESOURCE_DIR="${CMAKE_SOURCE_DIR}/resources")
add_dependencies(${TARN_TARGET} product-scene scenegen)
# The product scene's class over a recording host; the scene tests' pack fixture.
target_link_libraries(${TARN_TARGET} PRIVATE tarnproduct scenepackwriter)
# The player program as other processes, with the window layer's Xvfb helper,
# its screenshots, XTest for real key events and the users' desktop sessions.
target_sources(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user/Support.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/user/Xwd.cpp ${CMAKE_SOURCE_DIR}/tests/platform/user/DesktopSession.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_PRODUCT_TEST_X11 REQUIRED IMPORTED_TARGET x11 xtst libpng)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_PRODUCT_TEST_X11)
add_dependencies(${TARN_TARGET} player)
target_compile_definitions(${TARN_TARGET} PRIVATE
  TARN_PLAYER_PATH="$<TARGET_FILE:player>"
  TARN_PLAYER_ALIAS="$<TARGET_FILE_DIR:player>/tarnhollow")
# The product's sounds and music, played on the loopback sound device.
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/tests/fixtures/sound/sound.rc.manifest)
# The player with a quick camera director (same product, resources and
# testing mode; the director rests about a second at each camera), for the
# shots of several director cameras.
add_executable(product_quickdirector ${TARN_FOLDER}/programs/QuickDirector.cpp)
target_link_libraries(product_quickdirector PRIVATE product)
target_compile_options(product_quickdirector PRIVATE ${TARN_WARNINGS})
tarn_add_resources(product_quickdirector ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)
tarn_add_resources(product_quickdirector ${CMAKE_SOURCE_DIR}/resources/player-generated.rc.manifest)
add_dependencies(${TARN_TARGET} product_quickdirector)
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_QUICKDIRECTOR_PATH="$<TARGET_FILE:product_quickdirector>")
# The director's golden frames run the product application itself in
# process, with the player's compiled-in resources. Those would change what
# the other tests here find in storage, so the frames get a test program of
# their own under the same label.
get_target_property(product_test_sources ${TARN_TARGET} SOURCES)
list(FILTER product_test_sources EXCLUDE REGEX "/DirectorGoldenTest\\.cpp$")
set_property(TARGET ${TARN_TARGET} PROPERTY SOURCES ${product_test_sources})
add_executable(test_Product_director ${TARN_FOLDER}/DirectorGoldenTest.cpp)
target_link_libraries(test_Product_director PRIVATE product engine test_support GTest::gtest)
target_compile_options(test_Product_director PRIVATE ${TARN_WARNINGS})
tarn_test_objects(test_Product_director)
target_include_directories(test_Product_director PRIVATE ${CMAKE_SOURCE_DIR}/tests)
tarn_add_resources(test_Product_director ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)
tarn_add_resources(test_Product_director ${CMAKE_SOURCE_DIR}/resources/player-generated.rc.manifest)
tarn_discover_tests(test_Product_director Product)
