// The OpenGL surface of a window, for the Direct3D gl backend: an EGL
// context that draws into the X window behind an HWND, or a surfaceless
// context (no default framebuffer: draw into framebuffer objects) when there
// is no display or no window. A context is current on one thread at a time;
// the caller decides which.
#pragma once
#include "windef.h"

struct W32GlSurface;

struct W32GlConfig {
    int major;           // context version asked for, e.g. 4.5
    int minor;
    bool compatibility;  // compatibility profile (else core)
    int depthBits;       // of the window's default framebuffer
    int stencilBits;
};

// Creates a context; with a window that has pixels it draws into the window,
// otherwise (hwnd NULL, or headless) it is surfaceless. NULL when EGL cannot
// give the version or profile asked for.
W32GlSurface* W32GlCreate(HWND hwnd, const W32GlConfig* config);
void W32GlDestroy(W32GlSurface* surface);
// Makes the context current on the calling thread (NULL: releases it).
BOOL W32GlMakeCurrent(W32GlSurface* surface);
// Presents the back buffer of a windowed surface; a no-op for surfaceless ones.
BOOL W32GlSwap(W32GlSurface* surface);
BOOL W32GlSetSwapInterval(W32GlSurface* surface, int interval);
// Size of the window's drawable (0x0 for a surfaceless context).
BOOL W32GlGetSize(W32GlSurface* surface, int* width, int* height);
BOOL W32GlIsWindowed(W32GlSurface* surface);
void* W32GlGetProcAddress(const char* name);
// True when a surfaceless context can be made on this machine (no display
// needed): the query the backend makes before choosing its headless path.
BOOL W32GlHeadlessAvailable(void);

// A window's picture from memory, for a renderer that draws off screen:
// rows top-down, four bytes a pixel in the display's order (blue, green,
// red, unused). Shown through a shared-memory image where the server offers
// MIT-SHM (the server reads the memory itself; nothing goes through the
// connection), else through the connection. One buffer: it is written
// again only after the server has copied it.
struct W32WindowPicture;
// NULL when the window has no X window or its visual is not 24-bit RGB.
W32WindowPicture* W32PictureCreate(HWND hwnd);
void W32PictureDestroy(W32WindowPicture* picture);
// Memory for the next picture of this size, `*pitch` bytes a row; NULL when
// none can be had.
void* W32PictureBuffer(W32WindowPicture* picture, int width, int height, int* pitch);
// Shows the buffer last handed out at (x, y) of the window.
BOOL W32PicturePut(W32WindowPicture* picture, int x, int y);
// The picture last shown (NULL before the first), with its size and pitch;
// between W32PictureBuffer and W32PicturePut it is being written.
const void* W32PictureShown(W32WindowPicture* picture, int* width, int* height, int* pitch);
// Whether pictures go through shared memory.
BOOL W32PictureShared(W32WindowPicture* picture);
