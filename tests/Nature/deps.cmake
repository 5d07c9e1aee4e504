# The nature tests build their scenes with the scene-pack writer.
target_link_libraries(${TARN_TARGET} PRIVATE scenepackwriter)
# The steam finds its shipped effect file among the player's resources.
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)
# The nature test scene, built from tools/scenepack/naturescene.txt.
add_dependencies(${TARN_TARGET} nature-scene)
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_NATURE_SCENE="${TARN_NATURE_SCENE}")
# The pond, built from tools/scenepack/pond with its list files.
add_dependencies(${TARN_TARGET} pond-scene)
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_POND_SCENE="${TARN_POND_SCENE}")
# The grass and leaves scene, built from tools/scenepack/grass.
add_dependencies(${TARN_TARGET} grass-scene)
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_GRASS_SCENE="${TARN_GRASS_SCENE}")
