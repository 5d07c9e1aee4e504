# The language table is read with TinyXML (Debian libtinyxml-dev).
find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
target_include_directories(${TARN_TARGET} SYSTEM PRIVATE ${TINYXML_INCLUDE_DIR})
target_link_libraries(${TARN_TARGET} PRIVATE ${TINYXML_LIBRARY})
# The values text is read with Spirit Classic (header-only Boost).
find_package(Boost 1.74 REQUIRED)
target_link_libraries(${TARN_TARGET} PRIVATE Boost::headers)
