# The controller tests build their scenes with the scene-pack writer.
target_link_libraries(${TARN_TARGET} PRIVATE scenepackwriter)
# Materials find the player's shipped effects.
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)
# The units' test scene, built at build time from its description; its
# scripts (CRLF) beside it.
set(units_scene ${TARN_SCENE_DIR}/UnitScene.sss)
add_custom_command(OUTPUT ${units_scene}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARN_SCENE_DIR}
  COMMAND scenepack build ${CMAKE_SOURCE_DIR}/tests/fixtures/units/UnitScene.txt ${units_scene}
  DEPENDS scenepack ${CMAKE_SOURCE_DIR}/tests/fixtures/units/UnitScene.txt
  VERBATIM)
add_custom_target(unit-scene DEPENDS ${units_scene})
add_dependencies(${TARN_TARGET} unit-scene)
target_compile_definitions(${TARN_TARGET} PRIVATE
  TARN_UNIT_SCENE_DIR="${TARN_SCENE_DIR}"
  TARN_UNIT_SCRIPT_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/units")
