# Shader front ends of D3DX: the assembler and the HLSL compiler.
tarn_add_fuzzer(shaders LABEL platform SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shaders.cpp LIBS platform)
