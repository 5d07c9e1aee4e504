# The hive text form is tested directly through the platform's internal header.
target_include_directories(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
