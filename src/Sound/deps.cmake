# Ogg Vorbis decoding (Debian libvorbis-dev, libogg-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg)
target_link_libraries(${TARN_TARGET} PUBLIC PkgConfig::TARN_VORBISFILE)
