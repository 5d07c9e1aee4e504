find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
target_include_directories(${TARN_TARGET} SYSTEM PRIVATE ${TINYXML_INCLUDE_DIR})
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
target_link_libraries(${TARN_TARGET} PRIVATE ${TINYXML_LIBRARY})
