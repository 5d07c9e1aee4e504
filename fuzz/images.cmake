# Image loaders of D3DX: DDS, PNG, JPEG, BMP, TGA.
tarn_add_fuzzer(images LABEL platform SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/images.cpp LIBS platform)
foreach(target fuzz_images replay_images)
  if(TARGET ${target})
    # The fuzzer drives the internal pipeline header as well as the API.
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
  endif()
endforeach()
