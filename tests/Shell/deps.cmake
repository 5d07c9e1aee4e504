# The shell's parts, with the shell's language table.
target_link_libraries(${TARN_TARGET} PRIVATE shellcore)
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/resources/shell.rc.manifest)
