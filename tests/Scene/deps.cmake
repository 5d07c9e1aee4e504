# The scene tests make their packs with the scene-pack writer.
target_link_libraries(${TARN_TARGET} PRIVATE scenepackwriter)
