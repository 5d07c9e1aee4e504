# The loopback web server of the tests speaks TLS through OpenSSL.
find_package(OpenSSL REQUIRED)
target_link_libraries(${TARN_TARGET} PRIVATE OpenSSL::SSL)
# A program with the player's crash handling that the tests crash on
# purpose (CrashReportTest finds it through TARN_CRASHCHILD), and the dump
# reader they run on its dumps.
add_executable(reports_crashchild ${TARN_FOLDER}/programs/CrashChild.cpp)
target_link_libraries(reports_crashchild PRIVATE engine)
target_compile_options(reports_crashchild PRIVATE ${TARN_WARNINGS})
add_dependencies(${TARN_TARGET} reports_crashchild crashdump)
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_CRASHCHILD="$<TARGET_FILE:reports_crashchild>"
                                                  TARN_CRASHDUMP="$<TARGET_FILE:crashdump>")
# Dialog 199 from the player's resources, in the tests and in the crashing
# program; on an X server of the test's own (the window-layer tests' helper)
# it is drawn, pictured and measured through GTK.
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)
tarn_add_resources(reports_crashchild ${CMAKE_SOURCE_DIR}/resources/player.rc.manifest)
target_sources(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user/Support.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/user/Xwd.cpp)
target_include_directories(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/user)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_TEST_REPORTS REQUIRED IMPORTED_TARGET x11 libpng gtk+-3.0)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_TEST_REPORTS)
# A dump writer named as the system's, for the test that the one beside the
# program wins (CrashReportTest copies both into a folder of their own).
add_library(reports_besidedumpwriter MODULE ${TARN_FOLDER}/programs/BesideDumpWriter.cpp)
set_target_properties(reports_besidedumpwriter PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME DBGHELP.DLL
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/besidedumpwriter)
target_link_libraries(reports_besidedumpwriter PRIVATE platform)
target_compile_options(reports_besidedumpwriter PRIVATE ${TARN_WARNINGS})
add_dependencies(${TARN_TARGET} reports_besidedumpwriter)
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_BESIDEDUMPWRITER="$<TARGET_FILE:reports_besidedumpwriter>")
