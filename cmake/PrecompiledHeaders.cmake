# The headers behind most of a source's front end: the standard library's
# heaviest, and for code over the engine JSON and the protocol buffer
# runtime that the generated scene classes include. The test executables
# compile with them precompiled; the clang check precompiles them for every
# target. Not for the -O2 libraries' g++ build: g++ compiled some of their
# sources four times as long with a precompiled header (the layer's shader
# compiler 6 s -> 22 s).
set(TARN_STD_HEADERS <algorithm> <functional> <map> <memory> <regex> <string> <vector>)
set(TARN_ENGINE_HEADERS ${TARN_STD_HEADERS} <nlohmann/json.hpp>
  <google/protobuf/message.h> <google/protobuf/generated_message_reflection.h>
  <google/protobuf/repeated_field.h> <google/protobuf/extension_set.h>)
