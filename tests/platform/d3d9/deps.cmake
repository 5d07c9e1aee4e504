# The backend tests plug a recording backend under the device core, so they
# see the core's internal headers.
target_include_directories(${TARN_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
