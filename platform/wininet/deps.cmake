# WinINet stands on libcurl (with OpenSSL for HTTPS).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_CURL)
