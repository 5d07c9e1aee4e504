# Node-name patterns: a pattern and node names from the input through the
# scene's pattern range and the three iterator kinds.
tarn_add_fuzzer(name_patterns LABEL Scene
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/name_patterns.cpp
  LIBS engine)
