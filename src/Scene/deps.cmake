# Scene packs: Scene.proto is compiled by the system's protoc at build time;
# the generated Scene.pb.h/.cc land in the build tree under Scene/ so that
# code includes "Scene/Scene.pb.h".
find_package(Protobuf REQUIRED)
find_package(nlohmann_json REQUIRED)

set(_scene_gen_dir ${CMAKE_BINARY_DIR}/generated/Scene)
file(MAKE_DIRECTORY ${_scene_gen_dir})
add_custom_command(
  OUTPUT ${_scene_gen_dir}/Scene.pb.h ${_scene_gen_dir}/Scene.pb.cc
  COMMAND protobuf::protoc
          --cpp_out=${_scene_gen_dir}
          -I${TARN_FOLDER}
          ${TARN_FOLDER}/Scene.proto
  DEPENDS ${TARN_FOLDER}/Scene.proto protobuf::protoc
  COMMENT "Generating Scene.pb.h/.cc"
  VERBATIM)
target_sources(${TARN_TARGET} PRIVATE ${_scene_gen_dir}/Scene.pb.cc ${_scene_gen_dir}/Scene.pb.h)
# Generated code is not ours to keep warning-free.
set_source_files_properties(${_scene_gen_dir}/Scene.pb.cc PROPERTIES COMPILE_OPTIONS "-w")
target_include_directories(${TARN_TARGET} SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(${TARN_TARGET} PUBLIC protobuf::libprotobuf nlohmann_json::nlohmann_json)
