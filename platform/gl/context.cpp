// EGL context creation for the OpenGL backend.
#include "gl/context.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace d3d9gl {

namespace {

// The surfaceless display is process-wide, and EGL does not count its
// initialisations: one eglTerminate ends it for every context. So it is
// initialised for the first live context and terminated after the last one
// is gone. Terminating it ends the rasteriser's threads and its shader
// cache's writer while the program still runs, instead of in the exit
// handlers, where a thread still on its way out trips the leak checker.
std::mutex g_displayMutex;
int g_displayUsers = 0;

// Terminating the display would also unload the rasteriser's driver: the
// next device would pay for loading and initialising it again, and tools
// that know code by its library (profilers, the sanitizers' suppressions)
// would lose it. So the driver, once loaded, stays.
void KeepDriverLoaded()
{
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const char* name = info->dlpi_name;
            if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium")))
                static_cast<std::vector<std::string>*>(out)->push_back(name);
            return 0;
        },
        &drivers);
    for (const std::string& name : drivers)
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

EGLDisplay AcquireDisplay()
{
    auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay)
        return EGL_NO_DISPLAY;
    EGLDisplay display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    std::lock_guard<std::mutex> lock(g_displayMutex);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
        return EGL_NO_DISPLAY;
    if (g_displayUsers++ == 0)
        KeepDriverLoaded();
    return display;
}

void ReleaseDisplay(EGLDisplay display)
{
    std::lock_guard<std::mutex> lock(g_displayMutex);
    if (--g_displayUsers == 0) {
        eglTerminate(display);
        // This thread's EGL state goes too; a later context makes it anew.
        eglReleaseThread();
    }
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
    if (m_display)
        ReleaseDisplay(m_display);
}

bool Context::CreateHeadless()
{
    EGLDisplay display = AcquireDisplay();
    if (display == EGL_NO_DISPLAY) {
        m_error = "no EGL surfaceless display";
        return false;
    }
    // A failure below gives the display back: another call may try again.
    auto fail = [&](const char* error, EGLContext context) {
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        ReleaseDisplay(display);
        m_error = error;
        return false;
    };
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail("EGL cannot bind the OpenGL API", EGL_NO_CONTEXT);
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
    if (context == EGL_NO_CONTEXT)
        return fail("no OpenGL 4.5 compatibility context", EGL_NO_CONTEXT);
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE)
        return fail("cannot make the context current", context);
    m_display = display;
    m_context = context;
    t_current = this;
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
