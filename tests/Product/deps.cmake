# The product: its generated scene content (tools/scenegen) read through the
# engine's scene loader.
target_compile_definitions(${TARN_TARGET} PRIVATE
  TARN_PRODUCT_SCENE_DIR="${TARN_PRODUCT_SCENE_DIR}"
  TARN_SCENEGEN="$<TARGET_FILE:scenegen>"
  TARN_RESOURCE_DIR="${CMAKE_SOURCE_DIR}/resources")
add_dependencies(${TARN_TARGET} product-scene scenegen)
# The product scene's class over a recording host; the scene tests' pack fixture.
target_link_libraries(${TARN_TARGET} PRIVATE tarnproduct scenepackwriter)
# The product's sounds and music, played on the loopback sound device.
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/tests/fixtures/sound/sound.rc.manifest)
