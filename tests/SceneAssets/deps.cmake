# The test scene's assets and its pictures: the shapes of the scene-pack
# writer, and golden images drawn on the gl backend (hence the label gl).
set(label gl)
target_link_libraries(${TARN_TARGET} PRIVATE scenepackwriter sceneviewer)
target_compile_definitions(${TARN_TARGET} PRIVATE
  TARN_TEST_SCENE="${TARN_TEST_SCENE}"
  TARN_TEST_SCENE_DESCRIPTION="${CMAKE_SOURCE_DIR}/tools/scenepack/testscene.txt"
  TARN_FONT_DIR="${TARN_FONT_DIR}")
add_dependencies(${TARN_TARGET} test-scene fonts)

# The tool end to end: one picture per camera, and its exit codes.
add_test(NAME SceneView.WritesOnePicturePerCamera
  COMMAND sh -c "rm -rf scene-view-out && $<TARGET_FILE:scene-view> ${TARN_TEST_SCENE} --out scene-view-out --frames 3 --size 160x120 && test -s scene-view-out/CamGround.png && test -s scene-view-out/CamOverview.png"
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME SceneView.MissingPackExitsWithOne
  COMMAND sh -c "$<TARGET_FILE:scene-view> no-such-pack.sss --out scene-view-missing; test $? -eq 1")
add_test(NAME SceneView.BadArgumentsExitWithTwo
  COMMAND sh -c "$<TARGET_FILE:scene-view> ${TARN_TEST_SCENE} --size 12by3; test $? -eq 2")
add_test(NAME SceneView.UnreadablePackExitsWithOne
  COMMAND sh -c "printf 'not a pack' > scene-view-garbage.sss && $<TARGET_FILE:scene-view> scene-view-garbage.sss --out scene-view-garbage; test $? -eq 1"
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set(scene_view_tests SceneView.WritesOnePicturePerCamera SceneView.MissingPackExitsWithOne
  SceneView.BadArgumentsExitWithTwo SceneView.UnreadablePackExitsWithOne)
set_tests_properties(${scene_view_tests} PROPERTIES LABELS gl
  ENVIRONMENT "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/gl-test-cache")  # program binaries stay in the build tree
tarn_require_test_processes(${scene_view_tests})

# Every tool answers --help on stdout with exit 0; a wrong argument gives the
# usage on stderr and exit 2.
foreach(tool scenepack scene-view effect-lint fontgen tarn_rc texgen)
  add_test(NAME Tools.${tool}.AnswersHelp
    COMMAND sh -c "out=$($<TARGET_FILE:${tool}> --help 2>/dev/null) && echo \"$out\" | grep -q '^usage: ' && $<TARGET_FILE:${tool}> --no-such-option >/dev/null 2>err-${tool}.txt; test $? -eq 2 && grep -q '^usage: ' err-${tool}.txt"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(Tools.${tool}.AnswersHelp PROPERTIES LABELS gl)
  tarn_require_test_processes(Tools.${tool}.AnswersHelp)
endforeach()
