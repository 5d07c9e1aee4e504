# Scene scripts: every script type and luabind class over a small scene, in a
# sandboxed state driven as the application drives it.
tarn_add_fuzzer(script_text LABEL Lua
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_text.cpp
  LIBS engine scenepackwriter)
