// OpenGL surfaces over EGL: the X11 platform for windows, Mesa's surfaceless
// platform otherwise. One EGL display per platform and process, initialised
// on first use and kept.
#include "w32_glsurface.h"
#include "win32/user/user.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <mutex>

// Creates OpenGL contexts that draw either to a window's X drawable or, with no X window, to no
// surface at all. W32GlCreate picks the path from the window's xid, takes the process-wide EGL
// display for it and returns a heap object that W32GlDestroy frees. The windowed flag then steers
// the later calls: without a surface, a swap succeeds and does nothing, and the size reads 0 by 0.
// The displays are shared between surfaces, so destroying one surface leaves them initialised.
// W32GlMakeCurrent must run on the drawing thread first.
struct W32GlSurface {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    bool windowed = false;
    unsigned long xid = 0;
};

namespace {

std::mutex g_eglMutex;
EGLDisplay g_x11 = EGL_NO_DISPLAY;
EGLDisplay g_surfaceless = EGL_NO_DISPLAY;
// A flag records the attempt, not its success: a failed initialisation is remembered, and later
// calls get EGL_NO_DISPLAY without trying again.
bool g_x11Tried = false, g_surfacelessTried = false;

EGLDisplay Initialise(EGLenum platform, void* native)
{
    EGLDisplay d = eglGetPlatformDisplay(platform, native, nullptr);
    if (d == EGL_NO_DISPLAY)
        return d;
    EGLint major, minor;
    if (!eglInitialize(d, &major, &minor))
        return EGL_NO_DISPLAY;
    return d;
}

EGLDisplay X11Display()
{
    std::lock_guard<std::mutex> lock(g_eglMutex);
    if (!g_x11Tried) {
        g_x11Tried = true;
        if (void* dpy = W32XDisplay())
            g_x11 = Initialise(EGL_PLATFORM_X11_KHR, dpy);
    }
    return g_x11;
}

EGLDisplay SurfacelessDisplay()
{
    std::lock_guard<std::mutex> lock(g_eglMutex);
    if (!g_surfacelessTried) {
        g_surfacelessTried = true;
        // Asking with EGL_NO_DISPLAY gives the client extensions, which are known before any
        // display exists. The answer may be null, so it is tested before the search.
        const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (ext && strstr(ext, "EGL_MESA_platform_surfaceless"))
            g_surfaceless = Initialise(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
    }
    return g_surfaceless;
}

EGLContext MakeContext(EGLDisplay d, EGLConfig config, const W32GlConfig& c)
{
    // The bound API is per-thread state and starts as OpenGL ES, so it is bound on each creation;
    // otherwise eglCreateContext would not make a desktop OpenGL context.
    if (!eglBindAPI(EGL_OPENGL_API))
        return EGL_NO_CONTEXT;
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, c.major, EGL_CONTEXT_MINOR_VERSION, c.minor,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              c.compatibility ? EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT
                                              : EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                              EGL_NONE};
    return eglCreateContext(d, config, EGL_NO_CONTEXT, attribs);
}

}  // namespace

W32GlSurface* W32GlCreate(HWND hwnd, const W32GlConfig* config)
{
    const W32GlConfig c = config ? *config : W32GlConfig{3, 3, true, 24, 8};
    // A window without an X window yields 0 here and takes the surfaceless path below, just as a
    // null hwnd does.
    const unsigned long xid = hwnd ? W32XidFromWindow(hwnd) : 0;
    auto* s = new W32GlSurface;
    if (xid) {
        s->display = X11Display();
        if (s->display == EGL_NO_DISPLAY) {
            delete s;
            return nullptr;
        }
        // The config must match the X window's visual.
        Display* dpy = static_cast<Display*>(W32XDisplay());
        XWindowAttributes wa;
        if (!XGetWindowAttributes(dpy, xid, &wa)) {
            delete s;
            return nullptr;
        }
        const EGLint want[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                               EGL_DEPTH_SIZE, c.depthBits, EGL_STENCIL_SIZE, c.stencilBits, EGL_NONE};
        EGLConfig configs[64];
        EGLint count = 0;
        // The result is not tested: count starts at 0, so a failed call leaves the loop nothing to
        // choose and ends in the logged failure below.
        eglChooseConfig(s->display, want, configs, 64, &count);
        EGLConfig chosen = nullptr;
        // The sizes asked for are minimums and EGL returns the configs in its own order of
        // preference, so the first one with the window's visual is taken.
        for (EGLint i = 0; i < count && !chosen; ++i) {
            EGLint visual = 0;
            eglGetConfigAttrib(s->display, configs[i], EGL_NATIVE_VISUAL_ID, &visual);
            if (static_cast<VisualID>(visual) == XVisualIDFromVisual(wa.visual))
                chosen = configs[i];
        }
        if (!chosen) {
            w32u::Log("no EGL config matches the window's visual");
            delete s;
            return nullptr;
        }
        ::Window native = xid;
        // The platform variant of this call takes a pointer to the X window id, not the id itself.
        s->surface = eglCreatePlatformWindowSurface(s->display, chosen, &native, nullptr);
        if (s->surface != EGL_NO_SURFACE)
            s->context = MakeContext(s->display, chosen, c);
        // If the surface failed, no context was attempted and the field is still EGL_NO_CONTEXT,
        // so this one test covers both failures.
        if (s->context == EGL_NO_CONTEXT) {
            if (s->surface != EGL_NO_SURFACE)
                eglDestroySurface(s->display, s->surface);
            delete s;
            return nullptr;
        }
        s->windowed = true;
        s->xid = xid;
        return s;
    }
    s->display = SurfacelessDisplay();
    if (s->display == EGL_NO_DISPLAY) {
        delete s;
        return nullptr;
    }
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config0 = nullptr;
    EGLint count = 0;
    eglChooseConfig(s->display, want, &config0, 1, &count);
    // With no matching config the context is created without one, which is possible because no
    // surface has to agree with it.
    s->context = MakeContext(s->display, count ? config0 : EGL_NO_CONFIG_KHR, c);
    if (s->context == EGL_NO_CONTEXT) {
        delete s;
        return nullptr;
    }
    return s;
}

void W32GlDestroy(W32GlSurface* s)
{
    if (!s)
        return;
    // EGL puts off destroying a context while it is current, so it is released first. This covers
    // the calling thread only.
    if (eglGetCurrentContext() == s->context)
        eglMakeCurrent(s->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(s->display, s->context);
    if (s->surface != EGL_NO_SURFACE)
        eglDestroySurface(s->display, s->surface);
    delete s;
}

BOOL W32GlMakeCurrent(W32GlSurface* s)
{
    if (!s) {
        EGLDisplay d = eglGetCurrentDisplay();
        // A null surface means detach. Having nothing current already counts as success.
        return d == EGL_NO_DISPLAY || eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) ? TRUE : FALSE;
    }
    // Headless, both surfaces are EGL_NO_SURFACE, which EGL accepts only with the extension
    // W32GlHeadlessAvailable looks for.
    return eglMakeCurrent(s->display, s->surface, s->surface, s->context) ? TRUE : FALSE;
}

BOOL W32GlSwap(W32GlSurface* s)
{
    if (!s)
        return FALSE;
    if (!s->windowed)
        return TRUE;
    const bool swapped = eglSwapBuffers(s->display, s->surface);
    w32u::XEventsMayBeQueued();
    return swapped ? TRUE : FALSE;
}

BOOL W32GlSetSwapInterval(W32GlSurface* s, int interval)
{
    // EGL applies the interval to the surface current on the calling thread, so s has to be made
    // current before this call.
    return s && s->windowed && eglSwapInterval(s->display, interval) ? TRUE : FALSE;
}

BOOL W32GlGetSize(W32GlSurface* s, int* width, int* height)
{
    if (!s || !width || !height)
        return FALSE;
    *width = *height = 0;
    if (!s->windowed)
        return TRUE;
    EGLint w = 0, h = 0;
    eglQuerySurface(s->display, s->surface, EGL_WIDTH, &w);
    eglQuerySurface(s->display, s->surface, EGL_HEIGHT, &h);
    *width = w;
    *height = h;
    return TRUE;
}

BOOL W32GlIsWindowed(W32GlSurface* s) { return s && s->windowed ? TRUE : FALSE; }

void* W32GlGetProcAddress(const char* name)
{
    return name ? reinterpret_cast<void*>(eglGetProcAddress(name)) : nullptr;
}

BOOL W32GlHeadlessAvailable(void)
{
    EGLDisplay d = SurfacelessDisplay();
    if (d == EGL_NO_DISPLAY)
        return FALSE;
    const char* ext = eglQueryString(d, EGL_EXTENSIONS);
    return ext && strstr(ext, "EGL_KHR_surfaceless_context") ? TRUE : FALSE;
}
