// Shader bytecode on GL.
#include "gl/shaders.h"

namespace d3d9gl {

struct ShaderCache::Impl {};

ShaderCache::ShaderCache() : m_impl(std::make_unique<Impl>()) {}
ShaderCache::~ShaderCache() = default;

GLuint ShaderCache::Bind(GlBackend&, const d3d9::DeviceState&, const std::vector<VertexElement>&, bool,
                         std::vector<int>*)
{
    return 0;
}

void ShaderCache::Clear() {}

}  // namespace d3d9gl
