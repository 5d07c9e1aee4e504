# The controlled camera's state file: reading records of any content and
# restoring every view from them.
tarn_add_fuzzer(camera_states LABEL Scene
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/camera_states.cpp
  LIBS engine)
