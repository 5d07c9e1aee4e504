// Shader bytecode of Direct3D 9 on GL: vertex and pixel shaders translated
// to GLSL once (backendData of the core's shader object) and linked in
// pairs, with the fixed-function stage standing in for a missing one.
// Constants live in uniform arrays indexed by register and are uploaded
// only when changed since the program last drew.
#pragma once
#include "d3d9/core.h"
#include "gl/backend.h"

#include <epoxy/gl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace d3d9gl {

GLuint CompileShaderStage(GLenum type, const std::string& source);

class ShaderCache {
public:
    ShaderCache();
    ~ShaderCache();
    // Links (or finds) the program for the bound shaders, uploads what
    // changed and points `units` at the texture units it samples (kept
    // until Clear); 0 when a shader cannot be translated.
    GLuint Bind(GlBackend& backend, const d3d9::DeviceState& state, const std::vector<VertexElement>& elements,
                bool points, const std::vector<int>** units);
    void Clear();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace d3d9gl
