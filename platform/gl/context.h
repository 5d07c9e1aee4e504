// An OpenGL 4.5 compatibility-profile context on EGL, on Mesa's surfaceless
// platform: it draws only into framebuffer objects; there is no default
// framebuffer (windows are shown from memory). One context per device,
// made current on the calling thread before any GL call (the device is
// main-thread only).
#pragma once
#include <string>

namespace d3d9gl {

class Context {
public:
    Context() = default;
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Opens the surfaceless display and creates the context; false with
    // Error() set when EGL or the GL version is missing.
    bool CreateHeadless();
    bool MakeCurrent();
    // Another context was made current on this thread behind our back.
    static void ForgetCurrent();
    bool Valid() const { return m_context != nullptr; }
    const std::string& Error() const { return m_error; }
    // GL_RENDERER, e.g. the software rasteriser's name.
    const std::string& Renderer() const { return m_renderer; }
    // Whether S3TC (DXT) textures can be uploaded compressed.
    bool HasS3tc() const { return m_s3tc; }

private:
    void* m_display = nullptr;  // EGLDisplay
    void* m_context = nullptr;  // EGLContext
    std::string m_error;
    std::string m_renderer;
    bool m_s3tc = false;
};

}  // namespace d3d9gl
