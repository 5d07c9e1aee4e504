# The tests read the internal formats (compiled shaders, pixel buffers).
target_include_directories(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
