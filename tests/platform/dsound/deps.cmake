target_compile_definitions(${TARN_TARGET} PRIVATE TARN_SOUND_DIR="${TARN_SOUND_DIR}")
add_dependencies(${TARN_TARGET} sounds)
# The tests look at what reached OpenAL.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_TEST_OPENAL REQUIRED IMPORTED_TARGET openal)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_TEST_OPENAL)
