include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/tests/fixtures/utils/utils.rc.manifest)
# The language-table tests read the document directly to check every entry.
find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
target_include_directories(${TARN_TARGET} SYSTEM PRIVATE ${TINYXML_INCLUDE_DIR})
target_link_libraries(${TARN_TARGET} PRIVATE ${TINYXML_LIBRARY})
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources")
