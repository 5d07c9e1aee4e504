# The controller tests build their scenes with the scene-pack writer.
target_link_libraries(${TARN_TARGET} PRIVATE scenepackwriter)
