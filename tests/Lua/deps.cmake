# The script tests build their scenes with the scene-pack writer; materials
# find the player's shipped effects.
target_link_libraries(${TARN_TARGET} PRIVATE scenepackwriter)
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)
