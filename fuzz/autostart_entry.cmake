# Autostart entries are outside data (the user edits them): any text must be
# read or refused, and what is read must write and read back the same.
tarn_add_fuzzer(autostart_entry LABEL platform SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/autostart_entry.cpp LIBS platform)
