# The script tests build their scenes with the scene-pack writer; materials
# find the player's shipped effects.
target_link_libraries(${TARN_TARGET} PRIVATE scenepackwriter)
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)
# scene-view --script end to end: the tool and the debug overlay's fonts.
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_SCENE_VIEW="$<TARGET_FILE:scene-view>")
add_dependencies(${TARN_TARGET} scene-view fonts)
