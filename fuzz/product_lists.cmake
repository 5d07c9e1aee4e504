# The product's list files (glow, water and shadow lists): any bytes as a list
# whose lines are name patterns matched against a small scene.
tarn_add_fuzzer(product_lists LABEL Product
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/product_lists.cpp
  LIBS tarnproduct)
