# The scene tests make their packs with the scene-pack writer.
target_link_libraries(${TARN_TARGET} PRIVATE scenepackwriter)

# The tool end to end: build the documented example and dump it.
add_test(NAME ScenePackTool.BuildAndDumpExample
  COMMAND sh -c "$<TARGET_FILE:scenepack> build ${CMAKE_SOURCE_DIR}/tools/scenepack/example.txt example.sss && $<TARGET_FILE:scenepack> dump example.sss"
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(ScenePackTool.BuildAndDumpExample PROPERTIES LABELS Scene
  PASS_REGULAR_EXPRESSION "map Light channel=1 address=40 \\(clamp/clamp\\)")
tarn_require_test_processes(ScenePackTool.BuildAndDumpExample)

# The player's resources, so that loaded materials find the shipped effects.
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)

# The ray-picking tests use the test scene's meshes.
target_compile_definitions(${TARN_TARGET} PRIVATE
  TARN_TEST_SCENE_DESCRIPTION="${CMAKE_SOURCE_DIR}/tools/scenepack/testscene.txt")

# The controlled camera on an X server of its own, moved through XTest (the
# window-layer tests' Xvfb helper).
target_sources(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user/Support.cpp)
target_include_directories(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_SCENE_XTEST REQUIRED IMPORTED_TARGET x11 xtst)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_SCENE_XTEST)
