# Effect files are read with TinyXML (linked by src/Utils); the manager's
# header scan uses pugixml (Debian libpugixml-dev).
find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
target_include_directories(${TARN_TARGET} SYSTEM PRIVATE ${TINYXML_INCLUDE_DIR})
find_package(PkgConfig REQUIRED)
pkg_check_modules(PUGIXML IMPORTED_TARGET pugixml)
if(PUGIXML_FOUND)
  target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::PUGIXML)
else()
  find_library(PUGIXML_LIBRARY pugixml REQUIRED)
  target_link_libraries(${TARN_TARGET} PRIVATE ${PUGIXML_LIBRARY})
endif()
