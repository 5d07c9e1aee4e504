# The product: its generated scene content (tools/scenegen) read through the
# engine's scene loader.
target_compile_definitions(${TARN_TARGET} PRIVATE
  TARN_PRODUCT_SCENE_DIR="${TARN_PRODUCT_SCENE_DIR}"
  TARN_SCENEGEN="$<TARGET_FILE:scenegen>"
  TARN_RESOURCE_DIR="${CMAKE_SOURCE_DIR}/resources")
add_dependencies(${TARN_TARGET} product-scene scenegen)
