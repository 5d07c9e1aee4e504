# The tests read the internal formats (compiled shaders, pixel buffers).
target_include_directories(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
# The compiled shaders are checked to cross-compile to GLSL as the gl backend will.
target_link_libraries(${TARN_TARGET} PRIVATE spirv-cross-c-shared)
