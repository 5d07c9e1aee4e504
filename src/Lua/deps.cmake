# Effect Lua blocks run on LuaJIT (Debian libluajit-5.1-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
target_include_directories(${TARN_TARGET} SYSTEM PUBLIC ${LUAJIT_INCLUDE_DIRS})
target_link_libraries(${TARN_TARGET} PUBLIC PkgConfig::LUAJIT)
# The scene script's class registrations use luabind, built from source.
include(Luabind)
target_link_libraries(${TARN_TARGET} PRIVATE luabind)
