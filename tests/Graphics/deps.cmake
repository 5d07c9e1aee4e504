include(TarnResources)
# The player's resources, so that the fonts load as the player loads them.
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_FONT_DIR="${TARN_FONT_DIR}")
