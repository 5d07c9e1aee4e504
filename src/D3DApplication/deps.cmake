# The usage reports go through the platform's WinINet; the crash mail uses libcurl
# itself (SMTP).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_APP_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_APP_CURL)
