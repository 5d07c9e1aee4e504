# Stored usage-report values come from the registry, which any program of
# the user may write: the run count and the client id.
tarn_add_fuzzer(session_count LABEL Reports SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_count.cpp LIBS engine)
tarn_add_fuzzer(client_guid LABEL Reports SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client_guid.cpp LIBS engine)
foreach(t fuzz_session_count replay_session_count fuzz_client_guid replay_client_guid)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  endif()
endforeach()
