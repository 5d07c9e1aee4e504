# The walk surface's file: the header and node records read into a net, then
# the net linked and searched as the units use it.
tarn_add_fuzzer(surface_file LABEL Units
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/surface_file.cpp
  LIBS engine)
