// The `gl` backend's adapter model.
#include "gl/adapters.h"

#include "gl/context.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <string>

namespace d3d9gl {

namespace {

// Builds the adapter list from the displays, overlaid with what a short-lived headless context
// reports. DisplayAdapters takes the texts and texture limit from Texts, whose defaults stand when
// no context comes up.
struct RendererTexts {
    std::string description = "OpenGL renderer (no context)";
    std::string driver = "OpenGL";
    UINT maxTexture = 0;
};

// Read once per process: a context costs time, and the renderer does not change.
const RendererTexts& Texts()
{
    static const RendererTexts texts = [] {
        RendererTexts t;
        Context context;
        if (context.CreateHeadless() && context.MakeCurrent()) {
            if (!context.Renderer().empty())
                t.description = context.Renderer();
            if (const GLubyte* v = glGetString(GL_VERSION))
                t.driver = std::string("OpenGL ") + reinterpret_cast<const char*>(v);
            GLint size = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
            // A negative size would wrap to a huge UINT; 0 means no known limit.
            t.maxTexture = UINT(std::max(size, 0));
        }
        // Runs on failure too, and before `context` is destroyed on return.
        Context::ForgetCurrent();
        return t;
    }();
    return texts;
}

}  // namespace

std::vector<d3d9_test::Adapter> DisplayAdapters()
{
    const RendererTexts& t = Texts();
    d3d9_test::Adapter base = d3d9_test::DefaultAdapter();
    // Taking the minimum with 0 would report no texture size at all. The limit only lowers a cap:
    // 16384 against 8192 gives 8192.
    if (t.maxTexture) {
        base.caps.MaxTextureWidth = std::min<DWORD>(base.caps.MaxTextureWidth, t.maxTexture);
        base.caps.MaxTextureHeight = std::min<DWORD>(base.caps.MaxTextureHeight, t.maxTexture);
    }
    return d3d9_test::AdaptersFromDisplays(base, t.description.c_str(), t.driver.c_str());
}

}  // namespace d3d9gl
