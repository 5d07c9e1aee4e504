# DirectSound stands on OpenAL Soft (Debian libopenal-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_OPENAL REQUIRED IMPORTED_TARGET openal)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_OPENAL)
