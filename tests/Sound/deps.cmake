# The sound tests read generated sounds: as resources (the manifest) and as
# files (TARN_SOUND_DIR). They never open the machine's audio device.
include(TarnResources)
tarn_add_resources(${TARN_TARGET} ${CMAKE_SOURCE_DIR}/tests/fixtures/sound/sound.rc.manifest)
target_compile_definitions(${TARN_TARGET} PRIVATE TARN_SOUND_DIR="${TARN_SOUND_DIR}")
# The tests look at what reached OpenAL.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_TEST_OPENAL REQUIRED IMPORTED_TARGET openal)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_TEST_OPENAL)
