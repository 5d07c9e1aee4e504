# The loopback web server of the tests speaks TLS through OpenSSL.
find_package(OpenSSL REQUIRED)
target_link_libraries(${TARN_TARGET} PRIVATE OpenSSL::SSL)
