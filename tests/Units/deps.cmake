# The controller tests build their scenes with the scene-pack writer.
target_link_libraries(${TARN_TARGET} PRIVATE scenepackwriter)
# Materials find the player's shipped effects.
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)
