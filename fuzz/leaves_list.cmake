# The leaves list file: sections and name patterns matched against a scene.
tarn_add_fuzzer(leaves_list LABEL Nature
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/leaves_list.cpp
  LIBS engine)
