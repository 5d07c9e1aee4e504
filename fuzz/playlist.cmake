# The stored playlist text and ".m3u" list files as the playlist dialog reads them.
tarn_add_fuzzer(playlist LABEL Shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/playlist.cpp
  LIBS shellcore)
