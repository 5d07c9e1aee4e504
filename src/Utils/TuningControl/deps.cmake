# The values text is read with Spirit Classic (header-only Boost).
find_package(Boost 1.74 REQUIRED)
target_link_libraries(${TARN_TARGET} PRIVATE Boost::headers)
