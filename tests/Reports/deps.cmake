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
