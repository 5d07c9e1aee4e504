// EGL context creation for the OpenGL backend.
#include "gl/context.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>

namespace d3d9gl {

namespace {

// The surfaceless display is process-wide; EGL counts initialisations, so
// each context initialises and terminates it once.
EGLDisplay SurfacelessDisplay()
{
    auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay)
        return EGL_NO_DISPLAY;
    return getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

}  // namespace

namespace {
// The context this thread made current last, so that the call before every
// draw costs nothing: asking EGL which context is current costs a system
// call (the dispatch layer checks for a fork each time).
thread_local const Context* t_current = nullptr;
}  // namespace

Context::~Context()
{
    if (m_context) {
        if (t_current == this)
            t_current = nullptr;
        if (eglGetCurrentContext() == m_context)
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
    }
}

bool Context::CreateHeadless()
{
    EGLDisplay display = SurfacelessDisplay();
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        m_error = "no EGL surfaceless display";
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        m_error = "EGL cannot bind the OpenGL API";
        return false;
    }
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count == 0) {
        // Surfaceless contexts need no config when the extension is there.
        config = EGL_NO_CONFIG_KHR;
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        m_error = "no OpenGL 4.5 compatibility context";
        return false;
    }
    m_display = display;
    m_context = context;
    if (!MakeCurrent()) {
        m_error = "cannot make the context current";
        return false;
    }
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    m_renderer = renderer ? renderer : "";
    m_s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    return true;
}

void Context::ForgetCurrent() { t_current = nullptr; }

bool Context::MakeCurrent()
{
    if (!m_context)
        return false;
    if (t_current == this)
        return true;
    t_current = nullptr;
    if (eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) != EGL_TRUE)
        return false;
    t_current = this;
    return true;
}

}  // namespace d3d9gl
