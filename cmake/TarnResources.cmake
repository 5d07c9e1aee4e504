# tarn_add_resources(<target> <manifest>): compiles the resources that the
# manifest lists (tools/rc) into <target>. A target may take several
# manifests; the generated source is rebuilt when a manifest or any listed
# file changes. Manifests may name generated fonts as ${TARN_FONT_DIR}/...
# generated sounds as ${TARN_SOUND_DIR}/... and the player's generated
# assets as ${TARN_PLAYER_ASSET_DIR}/...
function(tarn_add_resources target manifest)
  get_filename_component(manifest "${manifest}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(stem "${manifest}" NAME_WE)
  string(MAKE_C_IDENTIFIER "${target}_${stem}" tag)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${tag}_resources.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E env "TARN_FONT_DIR=${TARN_FONT_DIR}" "TARN_SOUND_DIR=${TARN_SOUND_DIR}"
            "TARN_PLAYER_ASSET_DIR=${TARN_PLAYER_ASSET_DIR}"
            $<TARGET_FILE:tarn_rc> "${manifest}" "${out}" "${tag}" "${out}.d"
    DEPENDS tarn_rc "${manifest}"
    DEPFILE "${out}.d"
    COMMENT "Compiling the resources of ${target} (${stem})"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  # Its names are the same in every such source: never batched with others.
  set_source_files_properties("${out}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  # The fonts are generated files: they must exist before the compiler runs.
  if(TARGET fonts)
    add_dependencies(${target} fonts)
  endif()
  if(TARGET sounds)
    add_dependencies(${target} sounds)
  endif()
  file(READ "${manifest}" text)
  if(TARGET player-assets AND text MATCHES "TARN_PLAYER_ASSET_DIR")
    add_dependencies(${target} player-assets)
  endif()
  target_link_libraries(${target} PRIVATE platform)
endfunction()
