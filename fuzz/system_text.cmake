# The system's own text files the layer reads (os-release, cpufreq values)
# may hold anything.
tarn_add_fuzzer(os_release LABEL platform SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os_release.cpp LIBS platform)
tarn_add_fuzzer(sysfs_value LABEL platform SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sysfs_value.cpp LIBS platform)
