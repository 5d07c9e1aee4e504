tarn_add_fuzzer(values_text LABEL Utils SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/values_text.cpp LIBS engine)
