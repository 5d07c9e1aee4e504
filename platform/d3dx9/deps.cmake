# D3DX needs: MojoShader (assembler), glslang (HLSL to SPIR-V), libjpeg,
# libpng, stb and meshoptimizer.
find_package(Threads REQUIRED)
find_package(glslang CONFIG REQUIRED)
target_link_libraries(${TARN_TARGET} PRIVATE
  mojoshader
  glslang::glslang glslang::SPIRV glslang::HLSL glslang::glslang-default-resource-limits)
target_compile_definitions(${TARN_TARGET} PRIVATE ENABLE_HLSL)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
target_link_libraries(${TARN_TARGET} PRIVATE JPEG::JPEG PNG::PNG stb meshoptimizer)
# Debian builds glslang without RTTI: the sanitizer's vptr checks would need
# its type information, so they stay off where glslang's classes are used.
set_source_files_properties(${TARN_FOLDER}/shader/compile.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
