# Process records come from /proc, where a process names itself: any bytes
# must parse or be refused without harm.
tarn_add_fuzzer(proc_records LABEL platform SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/proc_records.cpp LIBS platform)
