# DirectShow stands on GStreamer (Debian libgstreamer1.0-dev and the base
# plugins' app library; the plugin packages decode the files).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_GST)
