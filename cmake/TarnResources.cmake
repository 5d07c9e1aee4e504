# tarn_add_resources(<target> <manifest>): compiles the resources that the
# manifest lists (tools/rc) into <target>. The generated source is rebuilt
# when the manifest or any listed file changes.
function(tarn_add_resources target manifest)
  get_filename_component(manifest "${manifest}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND tarn_rc "${manifest}" "${out}" "${target}" "${out}.d"
    DEPENDS tarn_rc "${manifest}"
    DEPFILE "${out}.d"
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_link_libraries(${target} PRIVATE platform)
endfunction()
