include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/tests/fixtures/storage/storage.rc.manifest)
