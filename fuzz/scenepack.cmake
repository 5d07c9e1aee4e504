# Scene packs: the pack reader and the node construction and update over it.
tarn_add_fuzzer(scenepack LABEL Scene
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scenepack_fuzz.cpp
  LIBS engine)
