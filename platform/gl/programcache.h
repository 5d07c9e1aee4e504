// Linked GL programs kept on disk between runs, so that a second start sets
// up its shaders from program binaries instead of compiling GLSL again.
// Files live under $XDG_CACHE_HOME/d3d9gl (~/.cache/d3d9gl), one per
// program, named by a hash of both stages' sources and the attribute
// bindings; a binary the driver refuses is compiled afresh and replaced.
// TARN_GL_PROGRAM_CACHE=0 turns the disk cache off.
#pragma once
#include <epoxy/gl.h>

#include <string>
#include <utility>
#include <vector>

namespace d3d9gl {

using AttributeBindings = std::vector<std::pair<GLuint, std::string>>;

// Compiles and links (or loads) a program; 0 with the log on stderr when
// the sources do not compile or link.
GLuint LinkCachedProgram(const std::string& vertexSource, const std::string& pixelSource,
                         const AttributeBindings& attributes);

}  // namespace d3d9gl
