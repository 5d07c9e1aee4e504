# Effect files: the parser, building shaders on the null backend, the Lua
# block splitter and the shader error reformatter.
tarn_add_fuzzer(effects LABEL Effects SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/effects.cpp LIBS engine)
