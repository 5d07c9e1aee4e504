# The OpenGL backend of the Direct3D 9 layer: EGL for contexts (headless
# surfaceless, or a window's surface), libepoxy for GL 4.5 entry points,
# MojoShader for shader bytecode.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARN_GL REQUIRED IMPORTED_TARGET egl epoxy)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_GL)
target_link_libraries(${TARN_TARGET} PRIVATE mojoshader)
pkg_check_modules(TARN_SPVC REQUIRED IMPORTED_TARGET spirv-cross-c-shared)
target_link_libraries(${TARN_TARGET} PRIVATE PkgConfig::TARN_SPVC)
