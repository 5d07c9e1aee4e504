# Crash dumps are read by a tool from files anyone could hand it: any bytes
# must read or be refused, and what reads must hold together.
tarn_add_fuzzer(crash_dump LABEL platform SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/crash_dump.cpp LIBS platform)
