# Packs of the older format are outside data: no directory or block may
# make the pack storage read outside the file.
tarn_add_fuzzer(storage_pack LABEL Storage SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_storage_pack.cpp LIBS engine)
