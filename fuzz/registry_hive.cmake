# Hive files are outside data: any bytes must parse or be refused, and what
# parses must survive writing and reading again unchanged.
tarn_add_fuzzer(registry_hive LABEL platform SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_registry_hive.cpp LIBS platform)
foreach(t fuzz_registry_hive replay_registry_hive)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
  endif()
endforeach()
